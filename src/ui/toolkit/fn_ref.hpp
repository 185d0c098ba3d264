#pragma once
// A non-owning reference to a callable, for the bodies handed to regions,
// windows and menus: unlike std::function it never allocates, so a frame
// of nested regions allocates nothing. Valid only during the call it is
// passed to (never store one).

#include <type_traits>
#include <utility>

namespace nv::ui {

template <class Signature>
class FnRef;

template <class R, class... Args>
class FnRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, Args...>)
      FnRef(F&& f)  // NOLINT: implicit, as a parameter type
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

}  // namespace nv::ui
