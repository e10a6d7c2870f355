/*
 * Keeps the state as a variant inside a thin struct, so exactly one alternative holds at a time
 * and only Loading and Failed carry data. The types describe themselves for JSON through a
 * kJsonForm constant and a fields template that hands member names and references to a callable.
 * Log output takes a separate route: the fmt formatter at the end goes through debug_text.
 */
#pragma once

// The loading state of one registered model and the event that announces a
// change of it. JSON: "unloaded", {"loading": {"status_pct": n}}, "loaded",
// {"failed": {"message": m}}.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <variant>

#include "platform/json/fields.h"

namespace olv::model_engine {

struct LoadingStatus {
  struct Unloaded {
    static constexpr json::Form kJsonForm{.name = "LoadingStatus::Unloaded", .variant = true};
    // No fields to visit: this state is written as its bare tag.
    template <class Self, class F>
    static void fields(Self&, F&&) {}
    friend bool operator==(const Unloaded&, const Unloaded&) = default;
  };
  struct Loading {
    std::uint8_t status_pct = 0;
    static constexpr json::Form kJsonForm{.name = "LoadingStatus::Loading", .variant = true};
    // Self is deduced, so one field list serves both a const object being written and a mutable
    // one being read.
    template <class Self, class F>
    static void fields(Self& r, F&& f) {
      f("status_pct", r.status_pct);
    }
    friend bool operator==(const Loading&, const Loading&) = default;
  };
  struct Loaded {
    static constexpr json::Form kJsonForm{.name = "LoadingStatus::Loaded", .variant = true};
    template <class Self, class F>
    static void fields(Self&, F&&) {}
    friend bool operator==(const Loaded&, const Loaded&) = default;
  };
  struct Failed {
    std::string message;
    static constexpr json::Form kJsonForm{.name = "LoadingStatus::Failed", .variant = true};
    template <class Self, class F>
    static void fields(Self& r, F&& f) {
      f("message", r.message);
    }
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Variant = std::variant<Unloaded, Loading, Loaded, Failed>;

  // A default-constructed status is Unloaded, the variant's first alternative; reordering Variant
  // would change that.
  Variant value;

  // Transparent leaves out the wrapper's own level: the JSON is "loaded", not {"value": "loaded"}.
  static constexpr json::Form kJsonForm{.name = "LoadingStatus", .transparent = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("value", r.value);
  }

  static LoadingStatus unloaded() { return {Unloaded{}}; }
  // The percentage is stored as given, without a clamp to 100.
  static LoadingStatus loading(std::uint8_t pct = 0) { return {Loading{pct}}; }
  static LoadingStatus loaded() { return {Loaded{}}; }
  static LoadingStatus failed(std::string message) { return {Failed{std::move(message)}}; }

  bool is_unloaded() const { return std::holds_alternative<Unloaded>(value); }
  bool is_loading() const { return std::holds_alternative<Loading>(value); }
  bool is_loaded() const { return std::holds_alternative<Loaded>(value); }
  bool is_failed() const { return std::holds_alternative<Failed>(value); }

  // Compares the alternative first, then its data: loading(10) differs from loading(20), and two
  // failures are equal only with the same message.
  friend bool operator==(const LoadingStatus&, const LoadingStatus&) = default;
};

// The log form: "Unloaded", "Loading { status_pct: 0 }", "Loaded",
// "Failed { message: \"...\" }".
std::string debug_text(const LoadingStatus& status);

// Tags match the alternatives by position, so their order must follow Variant's. The pointer only
// selects the overload by type and is not read.
constexpr json::Tags<4> json_tags(const LoadingStatus::Variant*) {
  return {"LoadingStatus", {"unloaded", "loading", "loaded", "failed"}};
}
json::Status read_json(json::Node n, LoadingStatus& out);
json::Ordered write_json(const LoadingStatus& status);

struct ModelStatusEvent {
  std::string model_id;
  LoadingStatus status;

  static constexpr json::Form kJsonForm{.name = "ModelStatusEvent"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("model_id", r.model_id);
    f("status", r.status);
  }

  friend bool operator==(const ModelStatusEvent&, const ModelStatusEvent&) = default;
};

json::Status read_json(json::Node n, ModelStatusEvent& out);
json::Ordered write_json(const ModelStatusEvent& event);

}  // namespace olv::model_engine

// Inherits the string_view parser, so string format specs apply to the whole text: "{:>10}" pads
// "Loaded" with four spaces on the left.
template <>
struct fmt::formatter<olv::model_engine::LoadingStatus> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const olv::model_engine::LoadingStatus& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(olv::model_engine::debug_text(s), ctx);
  }
};
