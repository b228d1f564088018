#pragma once
// How the single sign-on view joins the login container: the view in the
// stack, its switches, and its entry button on the sign-in view (below the
// sign-in button).
class LoginViewStack;
class SingleSignOn;

namespace SingleSignOnEntry {

SingleSignOn *install(LoginViewStack *stack);

} // namespace SingleSignOnEntry
