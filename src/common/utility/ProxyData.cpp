/*
 * Sets the proxy texts back to null, which the getters read as "".
 */
#include "utility/ProxyData.h"

void ProxyData::clearProxyData()
{
    mUserName = QString();
    mPassword = QString();
    mIpaddress = QString();
    mPort = QString();
}
