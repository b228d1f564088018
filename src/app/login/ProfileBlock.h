#pragma once
// The web console blocked this computer's profile: the account is signed
// out here and the login view comes back with the remembered name (and,
// for a remembered user, the password) filled in, but nothing signs in by
// itself; the monitor is told to disable its preferences. A single sign-on
// user gets the single sign-on view with the name locked.
class LoginViewStack;

namespace ProfileBlock {

void blockProfile(LoginViewStack *stack);
// The view of the signed-out state (also after a disconnect): the single
// sign-on view with the name locked for a single sign-on user (by the
// last-login file, else by the kind of the account signed out), else the
// sign-in view with the single sign-on name emptied.
void showSignedOutView(LoginViewStack *stack);

} // namespace ProfileBlock
