#pragma once
// The one object that answers an interface for the code below it. A lower
// folder never reaches the folder above it; the object above installs
// itself here instead (at start-up, or when it is made), and the lower code
// asks installed(). An interface derives from InstalledInterface<itself>
// and calls uninstall(this) in its destructor, so that an object that goes
// away is no longer asked.
#include <atomic>

template <class Interface>
class InstalledInterface {
public:
    // nullptr while none is installed. Not owned.
    static Interface *installed() { return slot().load(); }
    static void install(Interface *object) { slot().store(object); }

protected:
    // Only while the object is still the installed one.
    static void uninstall(Interface *object) { slot().compare_exchange_strong(object, nullptr); }

private:
    static std::atomic<Interface *> &slot()
    {
        static std::atomic<Interface *> installedObject{nullptr};
        return installedObject;
    }
};
