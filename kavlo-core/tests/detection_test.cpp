/*
 * Runs SystemSpecs detection on invented machines and checks the GPU, memory and processor figures
 * it reports. A test fills a FakeMachine with files and canned tool outputs, then hands its probe
 * to detect() or to a single stage. The probe reads below a private temporary root and takes tool
 * runs from a map of answers. Command lines asked for are recorded, so a test can also prove that
 * a stage did not run. The last two tests use the real system instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "kavlo-core/src/hardware/system_specs.h"
#include "tools/testing/temp_dir.h"

namespace olv::kavlo::hardware {
namespace {

namespace fs = std::filesystem;

constexpr double kGiB = 1073741824.0;
// These commands are lookup keys of FakeMachine and must equal the program and its arguments
// joined by single blanks, character for character; otherwise the tool counts as missing.
const std::string kNvidiaExtended =
    "nvidia-smi --query-gpu=addressing_mode,memory.total,name --format=csv,noheader,nounits";
const std::string kNvidiaPlain = "nvidia-smi --query-gpu=memory.total,name --format=csv,noheader,nounits";
const std::string kRocmMemory = "rocm-smi --showmeminfo vram";
const std::string kRocmName = "rocm-smi --showproductname";

// A machine made of files under a private root and canned tool outputs,
// keyed by the command line; every other tool is missing.
class FakeMachine {
 public:
  // Starts with 16 GiB in total (16777216 kB / 1048576), 8 GiB available and two processors.
  // EXPECT is used because the ASSERT macros return from the function, which does not compile in a
  // constructor.
  FakeMachine() {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-machine");
    EXPECT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    write("proc/meminfo", "MemTotal:       16777216 kB\nMemFree:         1048576 kB\nMemAvailable:    8388608 kB\n");
    write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000\n");
  }

  // Replaces an existing file, which is how a test overrides the default meminfo or cpuinfo. The
  // path must have no leading slash: operator/ would then drop the private root.
  void write(const std::string& relative, const std::string& content) {
    fs::path path = dir_->path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void tool(const std::string& command_line, std::string out, bool success = true) {
    tools_[command_line] = ToolOutput{success, std::move(out)};
  }
  // Puts a "vulkaninfo" file on the probe's PATH.
  void vulkan(std::string out) {
    write("bin/vulkaninfo", "");
    tool("vulkaninfo --summary", std::move(out));
  }

  // The runner holds a pointer to this machine, so the machine must outlive the probe, and answers
  // added later are still seen. The search path is bin alone, not the host's PATH.
  Probe probe() {
    auto runner = [this](const std::string& program, const std::vector<std::string>& args) -> std::optional<ToolOutput> {
      std::string line = program;
      for (const auto& a : args) line += " " + a;
      calls.push_back(line);
      auto it = tools_.find(line);
      if (it == tools_.end()) return std::nullopt;
      return it->second;
    };
    return Probe::at(dir_->path(), runner, (dir_->path() / "bin").string());
  }

  std::vector<std::string> calls;

 private:
  std::optional<test::TempDir> dir_;
  std::map<std::string, ToolOutput> tools_;
};

TEST(Detection, NvidiaDevicesOfOneNameFoldIntoOneEntry) {
  FakeMachine m;
  // Sizes are in MiB: 12288 / 1024 = 12. The folded entry keeps the larger size and a count of 2,
  // so the total is 2 * 12 = 24, not 8 + 12.
  m.tool(kNvidiaExtended, "Default, 8192, NVIDIA GeForce RTX 3060\nDefault, 12288, NVIDIA GeForce RTX 3060\n");
  auto specs = SystemSpecs::detect(m.probe());
  ASSERT_EQ(specs.gpus.size(), 1u);
  EXPECT_EQ(specs.gpus[0], (GpuInfo{"NVIDIA GeForce RTX 3060", 12.0, 2, false, GpuBackend::Cuda}));
  EXPECT_TRUE(specs.has_gpu);
  EXPECT_EQ(specs.gpu_count, 2u);
  EXPECT_EQ(specs.gpu_vram_gb, 12.0);
  EXPECT_EQ(specs.total_gpu_vram_gb, 24.0);
  EXPECT_EQ(specs.backend, GpuBackend::Cuda);
  EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), kNvidiaPlain), 0);
}

TEST(Detection, AddressTranslationDeviceTakesHostMemory) {
  FakeMachine m;
  m.write("proc/meminfo", "MemTotal:       125829120 kB\nMemAvailable:   100000000 kB\n");
  // The tool gives no size for this device, so the host's total is taken: 125829120 kB / 1048576 =
  // 120 GiB.
  m.tool(kNvidiaExtended, "ATS, [N/A], NVIDIA GB10\n");
  auto stage = SystemSpecs::parse_nvidia_smi_extended(m.probe());
  ASSERT_TRUE(stage);
  ASSERT_EQ(stage->size(), 1u);
  EXPECT_EQ((*stage)[0], (GpuInfo{"NVIDIA GB10", 120.0, 1, true, GpuBackend::Cuda}));

  auto specs = SystemSpecs::detect(m.probe());
  EXPECT_EQ(specs.gpu_vram_gb, 120.0);
  EXPECT_TRUE(specs.unified_memory);
  EXPECT_EQ(specs.total_ram_gb, 120.0);
}

TEST(Detection, PlainNvidiaQueryRunsOnlyWhenTheExtendedOneFails) {
  {
    FakeMachine m;
    // The run succeeds but holds no usable row. Success alone decides: the plain query, which
    // would have yielded an RTX 3070, adds nothing and the list stays empty.
    m.tool(kNvidiaExtended, "garbage\n\n");
    m.tool(kNvidiaPlain, "8192, NVIDIA GeForce RTX 3070\n");
    EXPECT_TRUE(SystemSpecs::detect(m.probe()).gpus.empty());
  }
  {
    FakeMachine m;
    m.tool(kNvidiaExtended, "", false);
    m.tool(kNvidiaPlain, "[N/A], NVIDIA GeForce RTX 3070\n");
    auto specs = SystemSpecs::detect(m.probe());
    ASSERT_EQ(specs.gpus.size(), 1u);
    EXPECT_EQ(specs.gpus[0], (GpuInfo{"NVIDIA GeForce RTX 3070", 8.0, 1, false, GpuBackend::Cuda}));
  }
}

TEST(Detection, RocmSizesAndName) {
  struct Case {
    std::string sizes;
    std::optional<double> vram;
    std::uint32_t count;
  };
  const std::string small = "GPU[0] : VRAM Total Memory (B): 536870912\nGPU[0] : VRAM Total Used Memory (B): 12\n";
  const std::string big = "GPU[1] : VRAM Total Memory (B): 25769803776\n";
  // In the first row the 0.5 GiB device beside a 24 GiB one is left out of the count, yet alone it
  // is reported. The "Used" line must not be taken for a size.
  const Case cases[] = {
      {small + big, 24.0, 1},
      {small, 0.5, 1},
      {big + big, 24.0, 2},
      {"nothing here\n", 24.0, 1},  // the name table: "7900 xtx"
  };
  for (const auto& c : cases) {
    FakeMachine m;
    m.tool(kRocmMemory, c.sizes);
    m.tool(kRocmName, "GPU[0] stuff\nCard series:  \nCard model: AMD Radeon RX 7900 XTX\n");
    auto gpu = SystemSpecs::detect_amd_gpu_rocm_info(m.probe());
    ASSERT_TRUE(gpu);
    EXPECT_EQ(*gpu, (GpuInfo{"AMD Radeon RX 7900 XTX", c.vram, c.count, false, GpuBackend::Rocm})) << c.sizes;
  }
}

TEST(Detection, IntegratedDevicesGiveWayToDiscreteOnes) {
  FakeMachine m;
  m.tool(kNvidiaExtended, "Default, 8192, NVIDIA GeForce RTX 3070\n");
  m.vulkan("GPU0:\n\tdeviceName = Intel(R) UHD Graphics 630\nGPU1:\n\tdeviceName = NVIDIA GeForce RTX 3070\n");
  auto specs = SystemSpecs::detect(m.probe());
  ASSERT_EQ(specs.gpus.size(), 1u);
  EXPECT_EQ(specs.gpus[0].name, "NVIDIA GeForce RTX 3070");

  // Without a discrete device the list comes back unchanged, so the filter does not empty it.
  const std::vector<GpuInfo> only_integrated = {{"AMD Radeon Graphics", 0.5, 1, false, GpuBackend::Vulkan}};
  EXPECT_EQ(SystemSpecs::prefer_discrete_gpus(only_integrated), only_integrated);
}

TEST(Detection, VulkanAddsOnlyDevicesNotSeenUnderAnotherSpelling) {
  FakeMachine m;
  m.tool(kNvidiaExtended, "Default, 24576, NVIDIA GeForce RTX 4090\n");
  // The first name equals the 4090 above once case, dashes and underscores are evened out, and the
  // software rasteriser llvmpipe is not listed. In the last form the name is what the outer
  // parentheses enclose, so the inner "(rev 2)" survives.
  m.vulkan(
      "Devices:\n  deviceName         = nvidia-geforce__rtx-4090\n  DEVICENAME = llvmpipe (LLVM 15.0.6, 256 bits)\n"
      "GPU id : 2 (Other Card (rev 2))\n");
  auto specs = SystemSpecs::detect(m.probe());
  ASSERT_EQ(specs.gpus.size(), 2u);
  EXPECT_EQ(specs.gpus[0].name, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(specs.gpus[1], (GpuInfo{"Other Card (rev 2)", std::nullopt, 1, false, GpuBackend::Vulkan}));
  EXPECT_EQ(SystemSpecs::normalize_gpu_name_for_dedupe("  NVIDIA GeForce RTX 4090 (!)"), "nvidia geforce rtx 4090");
}

TEST(Detection, VulkanNeedsTheToolOnPath) {
  FakeMachine m;
  // An answer is ready but bin holds no such file. The stage must look for the file first, so no
  // call is recorded.
  m.tool("vulkaninfo --summary", "deviceName = Some GPU\n");
  EXPECT_TRUE(SystemSpecs::detect_vulkan_gpu_info(m.probe()).empty());
  EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "vulkaninfo --summary"), 0);
}

TEST(Detection, EntriesAreOrderedByMemoryAbsentLast) {
  FakeMachine m;
  m.tool(kNvidiaExtended, "Default, 16384, NVIDIA Quadro Z\n");
  m.tool(kRocmMemory, "GPU[0] : VRAM Total Memory (B): 25769803776\n");
  // No source gives this device a size, so it sorts last. The machine's backend is that of the
  // first entry after sorting, here the 24 GiB ROCm card.
  m.vulkan("deviceName = Mystery Accelerator\n");
  auto specs = SystemSpecs::detect(m.probe());
  ASSERT_EQ(specs.gpus.size(), 3u);
  EXPECT_EQ(specs.gpus[0].vram_gb, 24.0);
  EXPECT_EQ(specs.gpus[1].vram_gb, 16.0);
  EXPECT_EQ(specs.gpus[2].vram_gb, std::nullopt);
  EXPECT_EQ(specs.backend, GpuBackend::Rocm);
}

TEST(Detection, IntelArcFromSysfsAndRyzenAiMax) {
  {
    FakeMachine m;
    m.write("sys/class/drm/card0/device/vendor", "0x8086\n");
    m.write("sys/class/drm/card0/device/mem_info_vram_total", "17179869184\n");
    m.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen AI Max+ 395\n");
    // The processor's own GPU is integrated, so the discrete Arc device alone remains.
    auto specs = SystemSpecs::detect(m.probe());
    ASSERT_EQ(specs.gpus.size(), 1u);
    EXPECT_EQ(specs.gpus[0], (GpuInfo{"Intel Arc", 16.0, 1, false, GpuBackend::IntelArc}));
  }
  {
    FakeMachine m;
    m.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen AI Max+ 395\n");
    auto specs = SystemSpecs::detect(m.probe());
    ASSERT_EQ(specs.gpus.size(), 1u);
    EXPECT_EQ(specs.gpus[0], (GpuInfo{"AMD Ryzen AI Max+ 395 (integrated)", 16.0, 1, true, GpuBackend::Vulkan}));
    EXPECT_TRUE(specs.unified_memory);
  }
}

TEST(Detection, MemoryFromVmStatWhenNoAvailableFigure) {
  const std::string header = "Mach Virtual Memory Statistics: (page size of 4096 bytes)\n";
  struct Case {
    std::string vm_stat;
    double available_bytes;
  };
  const double total = 16777216.0 * 1024;
  // Free, inactive and purgeable pages add up: (100 + 50 + 10) * 4096 = 655360 bytes. A sum of
  // zero falls back to 80 % of the total. Without a page size in the text a page counts as 16384
  // bytes, and absent rows add nothing.
  const Case cases[] = {
      {header + "Pages free:    100.\nPages inactive:  50.\nPages purgeable:   10.\n", 160.0 * 4096},
      {header + "Pages free: 0.\nPages inactive: 0.\nPages purgeable: 0.\n", total * 0.8},
      {"no marker\nPages free: 1.\n", 16384},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    m.write("proc/meminfo", "MemTotal:       16777216 kB\n");
    m.tool("vm_stat", c.vm_stat);
    auto specs = SystemSpecs::detect(m.probe());
    EXPECT_DOUBLE_EQ(specs.available_ram_gb, c.available_bytes / kGiB) << c.vm_stat;
  }
  FakeMachine missing;
  missing.write("proc/meminfo", "MemTotal:       16777216 kB\n");
  EXPECT_DOUBLE_EQ(SystemSpecs::detect(missing.probe()).available_ram_gb, total * 0.8 / kGiB);
}

TEST(Detection, VmStatLines) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> value;
  };
  // The label is a case-sensitive prefix, so "Pages freely" passes. The number is the text between
  // the first and second colon, less a closing dot; stray letters, no text or a value beyond 64
  // bits give nullopt.
  const Case cases[] = {
      {"Pages free:      123.", 123},   {"Pages free: 12a.", std::nullopt}, {"Pages free:", std::nullopt},
      {"Pages freely: 7", 7},           {"pages free: 7", std::nullopt},   {"Pages free: +5", 5},
      {"Pages free: 5: 6", 5},          {"Pages free: 99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemSpecs::parse_vm_stat_line(c.line, "Pages free"), c.value) << c.line;
  }
}

TEST(Detection, ProcessorAndMemoryFromProc) {
  FakeMachine m;
  m.write("proc/cpuinfo",
          "processor\t: 0\nmodel name\t: unknown\n\nprocessor\t: 1\nmodel name\t:  Real CPU  \n\nprocessor\t: 2\n");
  auto specs = SystemSpecs::detect(m.probe());
  // The name "unknown" is skipped and the next one trimmed. Cores are counted by processor rows,
  // so the third counts without a model name.
  EXPECT_EQ(specs.cpu_name, "Real CPU");
  EXPECT_EQ(specs.total_cpu_cores, 3u);
  EXPECT_EQ(specs.total_ram_gb, 16.0);
  EXPECT_EQ(specs.available_ram_gb, 8.0);
  EXPECT_FALSE(specs.has_gpu);
  EXPECT_EQ(specs.backend, GpuBackend::Cpu);
  EXPECT_EQ(specs.gpu_count, 0u);
}

// A tool that never ends is killed at the limit and counts as failed; the
// next stage still runs.
TEST(Detection, AHangingToolIsKilledAtTheLimit) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-hang");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path tool = dir->path() / "nvidia-smi";
  // The row is printed before the hang, so a stage that kept partial output would report an RTX
  // 3070. exec turns the shell into sleep, leaving one process to kill. The temporary stream
  // closes with this statement; Linux refuses to run a file still open for writing.
  std::ofstream(tool) << "#!/bin/sh\necho 'Default, 8192, NVIDIA GeForce RTX 3070'\nexec sleep 300\n";
  fs::permissions(tool, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (dir->path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  auto specs = SystemSpecs::detect(Probe::system(std::chrono::milliseconds(300)));
  // Loose enough for several stages on a slow machine, yet far below the 300 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  for (const auto& g : specs.gpus) EXPECT_EQ(g.name.find("RTX 3070"), std::string::npos);
  ::setenv("PATH", path ? path : "/usr/bin:/bin", 1);
}

// This machine, as the setup leaves it: no GPU, lspci and the Vulkan tool
// with its software rasteriser installed.
TEST(Detection, LiveMachine) {
  auto specs = SystemSpecs::detect();
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  meminfo >> key >> kb;
  ASSERT_EQ(key, "MemTotal:");
  // Exact equality works because scaling by powers of two does not round.
  EXPECT_EQ(specs.total_ram_gb, static_cast<double>(kb) * 1024 / kGiB);

  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model;
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  EXPECT_EQ(specs.cpu_name, model);
  EXPECT_FALSE(specs.has_gpu);
  EXPECT_EQ(specs.backend, GpuBackend::Cpu);
  for (const auto& g : specs.gpus) EXPECT_EQ(g.name.find("llvmpipe"), std::string::npos);
}

}  // namespace
}  // namespace olv::kavlo::hardware
