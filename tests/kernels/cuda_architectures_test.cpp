// The architectures a CudaCompiler may pick, compiled for real: NVRTC's CUBIN for each, and its
// PTX through ptxas, each held to the ELF header a driver checks (CUDA's machine, the
// architecture in the flags' second byte, the kernel among the symbols).
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"
#include "sample_function.hpp"

namespace {

namespace gk = gpucompiler::kernels;

// The architecture a CUBIN is for, and whether `entry` is one of its function symbols; -1 for
// an image that is not a 64-bit CUDA ELF.
int cubinArchitecture(const std::vector<char>& image, const std::string& entry, bool& found) {
  found = false;
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return -1;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_machine != 190) {
    return -1;
  }
  for (std::size_t s = 0; s < header.e_shnum; ++s) {
    Elf64_Shdr section;
    std::memcpy(&section, image.data() + header.e_shoff + s * sizeof section, sizeof section);
    if (section.sh_type != SHT_SYMTAB) continue;
    Elf64_Shdr names;
    std::memcpy(&names, image.data() + header.e_shoff + section.sh_link * sizeof names,
                sizeof names);
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC &&
          entry == image.data() + names.sh_offset + symbol.st_name) {
        found = true;
      }
    }
  }
  return static_cast<int>((header.e_flags >> 8U) & 0xFFU);
}

TEST(CudaArchitectures, CubinOfNvrtcAndOfPtxasCarryTheArchitecture) {
  if (!gk::NvrtcCompiler::available()) GTEST_SKIP() << "NVRTC not found: nothing is compiled";
  const gk::NvrtcCompiler nvrtc;
  const auto sample = kerneltest::sampleFunction();
  gk::normalizeAll(sample.roots);
  const gk::KernelSource source =
      gk::writeKernel(gpucompiler::SimpleFunction(sample.roots), gk::Target::cuda);
  const std::string& ptxas = kerneltest::tools().ptxas;
  kerneltest::Scratch scratch;
  for (const int arch : {75, 80, 86, 89, 90, 100, 120}) {
    const std::string sm = "sm_" + std::to_string(arch);
    bool found = false;
    EXPECT_EQ(arch, cubinArchitecture(nvrtc.cubin(source, sm), source.name, found)) << sm;
    EXPECT_TRUE(found) << sm << ": NVRTC's CUBIN lacks " << source.name;
    if (ptxas.empty()) continue;
    scratch.write(sm + ".ptx", nvrtc.ptx(source, sm));
    const auto result = kerneltest::run(
        {ptxas, "-arch=" + sm, "-o", scratch.path(sm + ".cubin"), scratch.path(sm + ".ptx")});
    ASSERT_EQ(0, result.exitCode) << sm << ": " << result.output;
    std::ifstream file(scratch.path(sm + ".cubin"), std::ios::binary);
    const std::vector<char> cubin{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(arch, cubinArchitecture(cubin, source.name, found)) << sm << " through ptxas";
    EXPECT_TRUE(found) << sm << ": ptxas's CUBIN lacks " << source.name;
  }
  if (ptxas.empty()) GTEST_SKIP() << "ptxas not found: only NVRTC's CUBIN was checked";
}

TEST(CudaArchitectures, NvrtcListsTheTableAndNothingBelowSm75) {
  if (!gk::NvrtcCompiler::available()) GTEST_SKIP() << "NVRTC not found";
  const gk::NvrtcCompiler nvrtc;
  const std::vector<int>& list = nvrtc.architectures();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  for (const int arch : {75, 80, 86, 89, 90, 100, 120}) {
    EXPECT_NE(list.end(), std::find(list.begin(), list.end(), arch)) << arch;
  }
  if (nvrtc.identity().rfind("nvrtc 13.", 0) == 0) {
    EXPECT_EQ(75, list.front());  // CUDA 13 dropped sm_70 and older
  }
}

}  // namespace
