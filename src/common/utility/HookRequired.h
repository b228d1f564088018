#pragma once
// RequiredHook: a function member that whoever builds its owner must give.
// It has no default: a hooks struct holding one cannot be made without an
// answer for it (an aggregate that leaves it out does not compile), so a
// stop or failure that nobody hears never builds. Called as the function
// it holds; the hook censuses ask it whether it holds one.
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

template <class Signature>
class RequiredHook;

template <class R, class... A>
class RequiredHook<R(A...)> {
public:
    using Function = std::function<R(A...)>;

    RequiredHook() = delete;
    RequiredHook(std::nullptr_t) = delete;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RequiredHook>
                                                && !std::is_same_v<std::decay_t<F>, std::nullptr_t>
                                                && std::is_invocable_r_v<R, F &, A...>>>
    RequiredHook(F &&function) : mFunction(std::forward<F>(function))
    {
    }

    R operator()(A... args) const { return mFunction(std::forward<A>(args)...); }
    // Whether it holds a function (a std::function given empty does not).
    explicit operator bool() const { return bool(mFunction); }
    const Function &function() const { return mFunction; }

private:
    Function mFunction;
};

// True when Owner's member is a RequiredHook (checked where a census is
// compiled: a member turned back into a plain function reads as missing).
template <class T>
inline constexpr bool kIsRequiredHook = false;
template <class S>
inline constexpr bool kIsRequiredHook<RequiredHook<S>> = true;
#define SOLVANE_REQUIRED_HOOK(Owner, member) kIsRequiredHook<std::remove_cvref_t<decltype(std::declval<Owner &>().member)>>
