// Glue between typed C++ operations and the registry: Bind<Params...>(fn)
// makes an Invoker that decodes each JSON argument into its parameter type,
// calls fn, and turns its result into a CallOutcome.
//
// Parameters decode through the Decode overloads of the codec (found by
// argument-dependent lookup for records); results encode through ToJson
// overloads, or core::Encode for records. An operation may return a value,
// nothing, or core::AppResult<T> / core::AppResult<void>.
#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/registry.h"
#include "core/app_error.h"
#include "core/json_codec_inl.h"

namespace korvane::bridge {

// ---- results to JSON ----
inline core::Json ToJson(const std::string& v) { return core::Json(v); }
inline core::Json ToJson(bool v) { return core::Json(v); }
inline core::Json ToJson(int v) { return core::Json(v); }
inline core::Json ToJson(int64_t v) { return core::Json(v); }
inline core::Json ToJson(double v) { return core::Json(v); }
template <typename T>
core::Json ToJson(const std::vector<T>& v);
template <typename T>
core::Json ToJson(const std::optional<T>& v);
template <typename T>
core::Json ToJson(const std::map<std::string, T>& v);
template <typename T>
core::Json ToJson(const T& record) {
  return Encode(record);  // records: found by argument-dependent lookup
}
template <typename T>
core::Json ToJson(const std::vector<T>& v) {
  core::Json out = core::Json::array();
  for (const T& item : v) out.push_back(ToJson(item));
  return out;
}
template <typename T>
core::Json ToJson(const std::optional<T>& v) {
  return v ? ToJson(*v) : core::Json(nullptr);
}
template <typename T>
core::Json ToJson(const std::map<std::string, T>& v) {
  core::Json out = core::Json::object();
  for (const auto& [key, item] : v) out[key] = ToJson(item);
  return out;
}

template <typename T>
struct IsAppResult : std::false_type {};
template <typename T>
struct IsAppResult<core::AppResult<T>> : std::true_type {};

// The value type an operation hands the page: T for AppResult<T>, else the
// return type itself.
template <typename T>
struct ResultOfImpl {
  using type = T;
};
template <typename T>
struct ResultOfImpl<core::AppResult<T>> {
  using type = T;
};
template <typename T>
using ResultOf = typename ResultOfImpl<std::remove_cvref_t<T>>::type;

template <typename R>
CallOutcome ToOutcome(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (IsAppResult<Plain>::value) {
    if (!result) return CallOutcome::RuntimeError(result.error());
    if constexpr (std::is_void_v<typename Plain::value_type>) {
      return CallOutcome::Void();
    } else {
      return CallOutcome::Value(ToJson(*result));
    }
  } else {
    return CallOutcome::Value(ToJson(result));
  }
}

// ---- arguments from JSON ----
template <typename... Params, typename Fn>
Invoker Bind(Fn fn) {
  return [fn = std::move(fn)](const core::Json& args) -> CallOutcome {
    std::tuple<std::remove_cvref_t<Params>...> values;
    std::optional<CallOutcome> failure;
    std::size_t index = 0;
    auto decode_one = [&](auto& slot) {
      using core::Decode;
      if (failure) return;
      try {
        Decode(args.at(index), slot);
      } catch (const core::DecodeError& e) {
        failure = CallOutcome::TypeError(fmt::format("could not parse argument #{}: {}", index, e.what()),
                                         core::Json{{"message", e.what()}});
      } catch (const nlohmann::json::exception& e) {
        failure = CallOutcome::TypeError(fmt::format("could not parse argument #{}: {}", index, e.what()),
                                         core::Json{{"message", e.what()}});
      }
      ++index;
    };
    std::apply([&](auto&... slot) { (decode_one(slot), ...); }, values);
    if (failure) return *failure;
    using Result = decltype(std::apply(fn, std::move(values)));
    if constexpr (std::is_void_v<Result>) {
      std::apply(fn, std::move(values));
      return CallOutcome::Void();
    } else {
      return ToOutcome(std::apply(fn, std::move(values)));
    }
  };
}

}  // namespace korvane::bridge
