#include "kavlo-core/src/hardware/system_specs.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "kavlo-core/src/hardware/gpu_tables.h"
#include "kavlo-core/src/text.h"
#include "platform/json/detail/utf8.h"
#include "platform/url/utf8.h"

namespace olv::kavlo::hardware {
namespace {

constexpr double kGiB = 1073741824.0;

std::vector<std::string_view> lines_of(std::string_view out) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The standard output of a run that started, exited with 0 and printed UTF-8.
std::optional<std::string> text_output(const Probe& probe, const std::string& program,
                                       const std::vector<std::string>& args) {
  auto run = probe.run(program, args);
  if (!run || !run->success || !json::detail::is_valid_utf8(run->out)) return std::nullopt;
  return std::move(run->out);
}

// The standard output of a run that started and exited with 0, invalid bytes replaced.
std::optional<std::string> lossy_output(const Probe& probe, const std::string& program,
                                        const std::vector<std::string>& args) {
  auto run = probe.run(program, args);
  if (!run || !run->success) return std::nullopt;
  return url::sanitize_utf8(run->out);
}

// The text between the first and the second ':' (to the end without a second); none without a ':'.
std::optional<std::string_view> second_colon_field(std::string_view line) {
  auto first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(first + 1);
  return rest.substr(0, rest.find(':'));
}

// The text after the last ':' (the whole line without one).
std::string_view after_last_colon(std::string_view line) {
  auto last = line.rfind(':');
  return last == std::string_view::npos ? line : line.substr(last + 1);
}

std::optional<double> gb_from_mib(double mib) {
  if (mib > 0) return mib / 1024.0;
  return std::nullopt;
}

struct NvidiaGroup {
  std::uint32_t count = 0;
  double mib = 0;
  bool shared = false;
};

std::vector<GpuInfo> nvidia_entries(const std::map<std::string, NvidiaGroup>& groups) {
  std::vector<GpuInfo> out;
  for (const auto& [name, g] : groups) {
    out.push_back({.name = name,
                   .vram_gb = gb_from_mib(g.mib),
                   .count = g.count,
                   .unified_memory = g.shared,
                   .backend = GpuBackend::Cuda});
  }
  return out;
}

double host_memory_mib(const Probe& probe) {
  auto meminfo = probe.read_file("/proc/meminfo");
  if (!meminfo) return 0;
  for (auto line : lines_of(*meminfo)) {
    if (!line.starts_with("MemTotal:")) continue;
    auto words = words_of(line.substr(9));
    if (words.empty()) return 0;
    auto kb = text::parse_f64(words.front());
    return kb && *kb > 0 ? *kb / 1024.0 : 0;
  }
  return 0;
}

bool is_integrated(const GpuInfo& gpu) {
  const std::string n = text::lower(gpu.name);
  if (text::contains(n, "(integrated)")) return true;
  if (text::contains(n, "intel") &&
      (text::contains(n, "uhd") || text::contains(n, "hd graphics") ||
       (text::contains(n, "iris") && !text::contains(n, "arc")))) {
    return true;
  }
  return text::contains(n, "radeon") && text::contains(n, "graphics") &&
         !text::contains_any(n, {"rx ", "pro ", "vega", " vii", " w"});
}

bool lspci_lists_intel_arc(const Probe& probe) {
  auto listing = SystemSpecs::lspci_output(probe);
  if (!listing) return false;
  for (auto line : lines_of(*listing)) {
    const std::string lower = text::lower(line);
    if (text::contains(lower, "intel") && text::contains(lower, "arc")) return true;
  }
  return false;
}

// Stage E: an Intel Arc device and its memory in GB (0 when unknown).
std::optional<double> detect_intel_arc(const Probe& probe) {
  std::error_code ec;
  std::filesystem::directory_iterator it(probe.under_root("/sys/class/drm"), ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto entry = it->path();
      Probe files = probe;
      files.root = entry;
      auto vendor = files.read_file("device/vendor");
      if (!vendor || text::trim(*vendor) != "0x8086") continue;
      if (auto total = files.read_file("device/mem_info_vram_total")) {
        auto bytes = text::parse_u64(text::trim(*total));
        if (bytes && *bytes != 0) return static_cast<double>(*bytes) / kGiB;
      }
      if (lspci_lists_intel_arc(probe)) return 0.0;
    }
  }
  if (lspci_lists_intel_arc(probe)) return 0.0;
  return std::nullopt;
}

std::optional<GpuInfo> detect_apple_gpu(const Probe& probe, std::string_view cpu_name, double total_ram_gb) {
  auto out = text_output(probe, "system_profiler", {"SPDisplaysDataType"});
  if (!out) return std::nullopt;
  for (auto line : lines_of(*out)) {
    const std::string lower = text::lower(line);
    if (text::contains(lower, "apple m") || text::contains(lower, "apple gpu")) {
      std::string name = text::contains(text::lower(cpu_name), "apple") ? std::string(cpu_name) : "Apple Silicon";
      return GpuInfo{std::move(name), total_ram_gb, 1, true, GpuBackend::Metal};
    }
  }
  return std::nullopt;
}

bool vulkaninfo_on_path(const Probe& probe) {
  auto path = probe.getenv ? probe.getenv("PATH") : std::nullopt;
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    auto end = rest.find(':');
    std::string_view dir = rest.substr(0, end);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(dir) / "vulkaninfo", ec)) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

void memory_figures(const Probe& probe, SystemSpecs& specs) {
  const kavlo::hardware::MemorySnapshot snap = probe.memory ? probe.memory() : kavlo::hardware::MemorySnapshot{};
  const std::uint64_t total = snap.total_ram_bytes;
  const std::uint64_t available = snap.practical_available_ram_bytes;
  const std::uint64_t used = total > available ? total - available : 0;
  specs.total_ram_gb = static_cast<double>(total) / kGiB;
  if (total == 0 || available != 0) {
    specs.available_ram_gb = static_cast<double>(available) / kGiB;
    return;
  }
  if (used != 0 && used < total) {
    specs.available_ram_gb = static_cast<double>(total - used) / kGiB;
    return;
  }
  const double fallback = static_cast<double>(total) * 0.8 / kGiB;
  auto out = text_output(probe, "vm_stat", {});
  if (!out) {
    specs.available_ram_gb = fallback;
    return;
  }
  const auto lines = lines_of(*out);
  std::uint64_t page_size = 16384;
  if (!lines.empty()) {
    constexpr std::string_view marker = "page size of ";
    auto at = lines.front().find(marker);
    if (at != std::string_view::npos) {
      std::string_view rest = lines.front().substr(at + marker.size());
      if (auto size = text::parse_u64(rest.substr(0, rest.find(' ')))) page_size = *size;
    }
  }
  std::uint64_t counters[3] = {0, 0, 0};
  static constexpr std::string_view prefixes[3] = {"Pages free", "Pages inactive", "Pages purgeable"};
  for (auto line : lines) {
    for (int i = 0; i < 3; ++i) {
      if (auto value = SystemSpecs::parse_vm_stat_line(line, prefixes[i])) {
        counters[i] = *value;
        break;
      }
    }
  }
  const double bytes = static_cast<double>(page_size) *
                       (static_cast<double>(counters[0]) + static_cast<double>(counters[1]) +
                        static_cast<double>(counters[2]));
  specs.available_ram_gb = bytes == 0 ? fallback : bytes / kGiB;
}

void processor_figures(const Probe& probe, SystemSpecs& specs) {
  auto cpuinfo = probe.read_file("/proc/cpuinfo");
  if (!cpuinfo) return;
  std::vector<std::string> brands;
  bool in_processor = false;
  for (auto line : lines_of(*cpuinfo)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = text::trim(line.substr(0, colon));
    std::string_view value = text::trim(line.substr(colon + 1));
    if (key == "processor") {
      brands.emplace_back();
      in_processor = true;
    } else if (key == "model name" && in_processor && brands.back().empty()) {
      brands.back() = std::string(value);
    }
  }
  specs.total_cpu_cores = brands.size();
  for (const auto& brand : brands) {
    std::string_view trimmed = text::trim(brand);
    if (!trimmed.empty() && !text::iequals(trimmed, "unknown")) {
      specs.cpu_name = std::string(trimmed);
      return;
    }
  }
}

}  // namespace

std::string_view to_string(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Cuda: return "Cuda";
    case GpuBackend::Metal: return "Metal";
    case GpuBackend::Rocm: return "Rocm";
    case GpuBackend::Vulkan: return "Vulkan";
    case GpuBackend::IntelArc: return "IntelArc";
    case GpuBackend::Cpu: return "Cpu";
    case GpuBackend::Ascend: return "Ascend";
  }
  return "Cpu";
}

std::optional<std::uint64_t> SystemSpecs::parse_vm_stat_line(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  auto field = second_colon_field(line);
  if (!field) return std::nullopt;
  std::string_view value = text::trim(*field);
  while (value.ends_with('.')) value.remove_suffix(1);
  return text::parse_u64(value);
}

std::optional<std::string> SystemSpecs::lspci_output(const Probe& probe) {
  if (auto out = text_output(probe, "lspci", {"-nnD"})) return out;
  return text_output(probe, "flatpak-spawn", {"--host", "lspci", "-nnD"});
}

std::string SystemSpecs::normalize_gpu_name_for_dedupe(std::string_view name) {
  const std::string lowered = text::lower(name);
  std::string out;
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<std::int32_t>(lowered.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const auto type = c < 0 ? 0 : u_charType(c);
    const bool keep = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                                 type == U_LETTER_NUMBER || type == U_OTHER_NUMBER);
    if (keep) {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else if (!out.empty()) {
      pending_space = true;
    }
  }
  return out;
}

std::vector<GpuInfo> SystemSpecs::prefer_discrete_gpus(std::vector<GpuInfo> gpus) {
  if (std::none_of(gpus.begin(), gpus.end(), [](const GpuInfo& g) { return !is_integrated(g); })) return gpus;
  std::erase_if(gpus, is_integrated);
  return gpus;
}

std::optional<std::vector<GpuInfo>> SystemSpecs::parse_nvidia_smi_extended(const Probe& probe) {
  auto out = text_output(probe, "nvidia-smi",
                         {"--query-gpu=addressing_mode,memory.total,name", "--format=csv,noheader,nounits"});
  if (!out) return std::nullopt;
  const double host_mib = host_memory_mib(probe);
  std::map<std::string, NvidiaGroup> groups;
  for (auto raw : lines_of(*out)) {
    std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    auto c1 = line.find(',');
    if (c1 == std::string_view::npos) continue;
    auto c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const bool shared = text::iequals(text::trim(line.substr(0, c1)), "ats");
    std::string name(text::trim(line.substr(c2 + 1)));
    if (name.empty()) name = "NVIDIA GPU";
    double mib = text::parse_f64(text::trim(line.substr(c1 + 1, c2 - c1 - 1))).value_or(0);
    if (!(mib > 0)) mib = shared ? host_mib : estimate_vram_from_name(name) * 1024.0;
    auto& g = groups[name];
    g.count += 1;
    g.mib = std::max(g.mib, mib);
    g.shared = g.shared || shared;
  }
  return nvidia_entries(groups);
}

std::vector<GpuInfo> SystemSpecs::parse_nvidia_smi_list(const Probe& probe) {
  auto out = text_output(probe, "nvidia-smi", {"--query-gpu=memory.total,name", "--format=csv,noheader,nounits"});
  if (!out) return {};
  std::map<std::string, NvidiaGroup> groups;
  for (auto raw : lines_of(*out)) {
    std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    auto comma = line.find(',');
    std::string name;
    if (comma != std::string_view::npos) name = std::string(text::trim(line.substr(comma + 1)));
    if (name.empty()) name = "NVIDIA GPU";
    auto parsed = text::parse_f64(text::trim(line.substr(0, comma)));
    double mib = parsed && *parsed > 0 ? *parsed : estimate_vram_from_name(name) * 1024.0;
    auto& g = groups[name];
    g.count += 1;
    g.mib = std::max(g.mib, mib);
  }
  return nvidia_entries(groups);
}

std::optional<GpuInfo> SystemSpecs::detect_amd_gpu_rocm_info(const Probe& probe) {
  auto out = text_output(probe, "rocm-smi", {"--showmeminfo", "vram"});
  if (!out) return std::nullopt;
  std::vector<std::uint64_t> sizes;
  for (auto line : lines_of(*out)) {
    const std::string lower = text::lower(line);
    if (!text::contains(lower, "total") || text::contains(lower, "used")) continue;
    auto words = words_of(line);
    for (auto w = words.rbegin(); w != words.rend(); ++w) {
      if (auto value = text::parse_u64(*w)) {
        if (*value != 0) sizes.push_back(*value);
        break;
      }
    }
  }
  std::vector<std::uint64_t> candidates;
  for (auto s : sizes) {
    if (s >= 2147483648ULL) candidates.push_back(s);
  }
  std::uint32_t count = static_cast<std::uint32_t>(candidates.size());
  if (candidates.empty()) {
    candidates = sizes;
    count = 1;
  }
  std::string name = "AMD GPU";
  if (auto names = text_output(probe, "rocm-smi", {"--showproductname"})) {
    for (auto line : lines_of(*names)) {
      const std::string lower = text::lower(line);
      if (!text::contains(lower, "card series") && !text::contains(lower, "card model")) continue;
      auto field = second_colon_field(line);
      if (!field) continue;
      std::string_view value = text::trim(*field);
      if (value.empty()) continue;
      name = std::string(value);
      break;
    }
  }
  std::optional<double> vram;
  const std::uint64_t largest = candidates.empty() ? 0 : *std::max_element(candidates.begin(), candidates.end());
  if (largest != 0) {
    vram = static_cast<double>(largest) / kGiB;
  } else if (double estimate = estimate_vram_from_name(name); estimate > 0) {
    vram = estimate;
  }
  return GpuInfo{std::move(name), vram, count, false, GpuBackend::Rocm};
}

std::vector<GpuInfo> SystemSpecs::detect_ascend_npus(const Probe& probe) {
  auto out = lossy_output(probe, "npu-smi", {"info", "-l"});
  if (!out) return {};
  std::vector<GpuInfo> npus;
  for (auto line : lines_of(*out)) {
    if (!text::contains(line, "NPU ID")) continue;
    const std::string id(text::trim(after_last_colon(line)));
    auto memory = probe.run("npu-smi", {"info", "-t", "memory", "-i", id});
    if (!memory) continue;
    const std::string listing = url::sanitize_utf8(memory->out);
    double gb = 0;
    for (auto mline : lines_of(listing)) {
      if (!text::contains(mline, "HBM Capacity")) continue;
      auto words = words_of(after_last_colon(mline));
      if (!words.empty()) {
        if (auto mb = text::parse_u64(words.front())) gb = static_cast<double>(*mb) / 1024.0;
      }
      break;
    }
    npus.push_back({"Ascend NPU", gb, 1, false, GpuBackend::Ascend});
  }
  return npus;
}

std::vector<GpuInfo> SystemSpecs::detect_vulkan_gpu_info(const Probe& probe) {
  if (!vulkaninfo_on_path(probe)) return {};
  auto out = lossy_output(probe, "vulkaninfo", {"--summary"});
  if (!out) out = lossy_output(probe, "vulkaninfo", {});
  if (!out) return {};
  std::map<std::string, std::uint32_t> counts;
  for (auto raw : lines_of(*out)) {
    std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    std::string_view name;
    auto eq = line.find('=');
    if (eq != std::string_view::npos && text::iequals(text::trim(line.substr(0, eq)), "devicename")) {
      name = text::trim(line.substr(eq + 1));
    } else if (line.starts_with("GPU id")) {
      std::string_view rest = line.substr(6);
      auto open = rest.find('(');
      auto close = rest.rfind(')');
      if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        name = text::trim(rest.substr(open + 1, close - open - 1));
      }
    }
    if (name.empty()) continue;
    const std::string lower = text::lower(name);
    if (text::contains_any(lower, {"llvmpipe", "lavapipe", "swiftshader", "software rasterizer"})) continue;
    counts[std::string(name)] += 1;
  }
  std::vector<GpuInfo> out_list;
  for (const auto& [name, count] : counts) {
    out_list.push_back({name, std::nullopt, count, false, GpuBackend::Vulkan});
  }
  return out_list;
}

std::vector<GpuInfo> SystemSpecs::detect_all_gpus(const Probe& probe, std::string_view cpu_name, double total_ram_gb) {
  std::vector<GpuInfo> gpus;
  // A: NVIDIA; the plain query only when the extended one did not run.
  if (auto extended = parse_nvidia_smi_extended(probe)) {
    gpus = std::move(*extended);
  } else {
    gpus = parse_nvidia_smi_list(probe);
  }
  // B: AMD through ROCm.
  if (auto amd = detect_amd_gpu_rocm_info(probe)) gpus.push_back(std::move(*amd));
  // C: the integrated GPU of Ryzen AI Max processors shares system memory.
  if (text::contains(text::lower(cpu_name), "ryzen ai max")) {
    auto it = std::find_if(gpus.begin(), gpus.end(), [](const GpuInfo& g) {
      const std::string n = text::lower(g.name);
      return text::contains(n, "amd") || text::contains(n, "radeon");
    });
    if (it != gpus.end()) {
      it->unified_memory = true;
      it->vram_gb = total_ram_gb;
    } else {
      gpus.push_back({std::string(cpu_name) + " (integrated)", total_ram_gb, 1, true, GpuBackend::Vulkan});
    }
  }
  // D: NVIDIA devices that use host memory.
  for (auto& g : gpus) {
    if (is_nvidia_unified_memory_gpu(g.name)) {
      g.unified_memory = true;
      g.vram_gb = total_ram_gb;
    }
  }
  // E: Intel Arc.
  if (auto arc = detect_intel_arc(probe)) {
    const bool listed = std::any_of(gpus.begin(), gpus.end(),
                                    [](const GpuInfo& g) { return text::contains(text::lower(g.name), "intel"); });
    if (!listed) gpus.push_back({"Intel Arc", *arc, 1, false, GpuBackend::IntelArc});
  }
  // F: Apple silicon.
  if (auto apple = detect_apple_gpu(probe, cpu_name, total_ram_gb)) gpus.push_back(std::move(*apple));
  // G: Ascend NPUs.
  for (auto& npu : detect_ascend_npus(probe)) gpus.push_back(std::move(npu));
  // H: Vulkan devices not seen under another name.
  for (auto& vk : detect_vulkan_gpu_info(probe)) {
    const std::string key = normalize_gpu_name_for_dedupe(vk.name);
    const bool seen = std::any_of(gpus.begin(), gpus.end(), [&](const GpuInfo& g) {
      return normalize_gpu_name_for_dedupe(g.name) == key;
    });
    if (!seen) gpus.push_back(std::move(vk));
  }

  gpus = prefer_discrete_gpus(std::move(gpus));
  std::stable_sort(gpus.begin(), gpus.end(),
                   [](const GpuInfo& a, const GpuInfo& b) { return a.vram_gb.value_or(0) > b.vram_gb.value_or(0); });
  return gpus;
}

void SystemSpecs::fill_gpu_fields() {
  has_gpu = !gpus.empty();
  if (!has_gpu) {
    gpu_name.reset();
    gpu_vram_gb.reset();
    total_gpu_vram_gb.reset();
    gpu_count = 0;
    unified_memory = false;
    backend = GpuBackend::Cpu;
    return;
  }
  const GpuInfo& best = gpus.front();
  gpu_name = best.name;
  gpu_vram_gb = best.vram_gb;
  total_gpu_vram_gb = best.vram_gb ? std::optional<double>(*best.vram_gb * best.count) : std::nullopt;
  gpu_count = best.count;
  unified_memory = best.unified_memory;
  backend = best.backend;
}

SystemSpecs SystemSpecs::detect(const Probe& probe) {
  SystemSpecs specs;
  memory_figures(probe, specs);
  processor_figures(probe, specs);
  specs.gpus = detect_all_gpus(probe, specs.cpu_name, specs.total_ram_gb);
  specs.fill_gpu_fields();
  return specs;
}

}  // namespace olv::kavlo::hardware
