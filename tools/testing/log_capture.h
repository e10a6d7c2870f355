#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace olv::test {

// Collects what the named loggers write (at every level) while it lives. The
// collecting sink is attached once and never removed, so threads still
// logging from an earlier test never race with a sink list being changed.
class LogCapture {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  explicit LogCapture(const std::vector<std::string>& targets) {
    Sink& s = sink();
    for (const auto& target : targets) {
      auto logger = olv::log::get(target);
      std::lock_guard lock(s.attach_mutex);
      bool attached = false;
      for (auto& existing : logger->sinks()) attached = attached || existing.get() == &s;
      if (!attached) logger->sinks().push_back(shared_sink());
      logger->set_level(spdlog::level::debug);
    }
    std::lock_guard lock(s.lines_mutex);
    start_ = s.lines.size();
  }

  std::vector<Line> lines() const {
    Sink& s = sink();
    std::lock_guard lock(s.lines_mutex);
    return {s.lines.begin() + static_cast<std::ptrdiff_t>(start_), s.lines.end()};
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& line : lines()) out.push_back(line.text);
    return out;
  }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (auto& line : lines()) n += line.text.find(needle) != std::string::npos;
    return n;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex attach_mutex;
    std::mutex lines_mutex;
    std::vector<Line> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  static std::shared_ptr<Sink> shared_sink() {
    static auto s = std::make_shared<Sink>();
    return s;
  }
  static Sink& sink() { return *shared_sink(); }

  std::size_t start_ = 0;
};

}  // namespace olv::test
