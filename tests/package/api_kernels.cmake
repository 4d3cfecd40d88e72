# The exported API of libqzgpucompiler_kernels, for check_symbols.cmake. Type information and
# virtual tables of its classes count as data.
set(api_functions
    gpucompiler::kernels::normalizeAll
    gpucompiler::kernels::writeKernel
    gpucompiler::kernels::elementLibrary
    gpucompiler::kernels::resultOf
    gpucompiler::kernels::operations
    gpucompiler::kernels::CompileError::CompileError
    gpucompiler::kernels::CompileError::~CompileError
    gpucompiler::kernels::CompileError::log
    gpucompiler::kernels::CompileError::source
    gpucompiler::kernels::CompileError::what
    gpucompiler::kernels::CompileCancelled::~CompileCancelled
    gpucompiler::kernels::CompiledKernel::CompiledKernel
    gpucompiler::kernels::CompiledKernel::run
    gpucompiler::kernels::HostCompiler::HostCompiler
    gpucompiler::kernels::HostCompiler::compile
    gpucompiler::kernels::HostCompiler::flags
    gpucompiler::kernels::HostCompiler::vectorMathLibrary
    gpucompiler::kernels::NvrtcCompiler::NvrtcCompiler
    gpucompiler::kernels::NvrtcCompiler::available
    gpucompiler::kernels::NvrtcCompiler::defaultSearchPath
    gpucompiler::kernels::NvrtcCompiler::ptx
    gpucompiler::kernels::NvrtcCompiler::cubin
    gpucompiler::kernels::NvrtcCompiler::identity
    gpucompiler::kernels::NvrtcCompiler::architectures
    gpucompiler::kernels::NvrtcCompiler::flags
    gpucompiler::kernels::KernelCache::KernelCache
    gpucompiler::kernels::KernelCache::~KernelCache
    gpucompiler::kernels::KernelCache::defaultDirectory
    gpucompiler::kernels::KernelCache::directory
    gpucompiler::kernels::KernelCache::memoryOnlyReason
    gpucompiler::kernels::KernelCache::maxSize
    gpucompiler::kernels::KernelCache::maxSizeReason
    gpucompiler::kernels::KernelCache::hostKernel
    gpucompiler::kernels::KernelCache::ptx
    gpucompiler::kernels::KernelCache::cubin
    gpucompiler::kernels::KernelCache::bytes
    gpucompiler::kernels::KernelCache::stats
    gpucompiler::kernels::KernelCache::tiered
    gpucompiler::kernels::ByteStore::ByteStore
    gpucompiler::kernels::TieredKernel::run
    gpucompiler::kernels::TieredKernel::tier
    gpucompiler::kernels::TieredKernel::compiling
    gpucompiler::kernels::TieredKernel::waitCompiled
    gpucompiler::kernels::TieredKernel::source
    gpucompiler::kernels::TieredKernel::refusal
    gpucompiler::kernels::OpenClCompiler::OpenClCompiler
    gpucompiler::kernels::OpenClCompiler::~OpenClCompiler
    gpucompiler::kernels::OpenClCompiler::available
    gpucompiler::kernels::OpenClCompiler::build
    gpucompiler::kernels::OpenClCompiler::deviceName
    gpucompiler::kernels::OpenClCompiler::identity
    gpucompiler::kernels::OpenClCompiler::hasDouble
    gpucompiler::kernels::OpenClCompiler::buildOptions
    gpucompiler::kernels::OpenClCompiler::context
    gpucompiler::kernels::OpenClCompiler::queue
    gpucompiler::kernels::OpenClKernel::name
    gpucompiler::kernels::OpenClKernel::arguments
    gpucompiler::kernels::OpenClKernel::run
    gpucompiler::kernels::CudaCompiler::CudaCompiler
    gpucompiler::kernels::CudaCompiler::~CudaCompiler
    gpucompiler::kernels::CudaCompiler::available
    gpucompiler::kernels::CudaCompiler::build
    gpucompiler::kernels::CudaCompiler::deviceName
    gpucompiler::kernels::CudaCompiler::device
    gpucompiler::kernels::CudaCompiler::architecture
    gpucompiler::kernels::CudaCompiler::codeTarget
    gpucompiler::kernels::CudaCompiler::usesPtx
    gpucompiler::kernels::CudaCompiler::driverVersion
    gpucompiler::kernels::CudaCompiler::identity
    gpucompiler::kernels::CudaCompiler::context
    gpucompiler::kernels::CudaKernel::name
    gpucompiler::kernels::CudaKernel::arguments
    gpucompiler::kernels::CudaKernel::blockSize
    gpucompiler::kernels::CudaKernel::maxBlocks
    gpucompiler::kernels::CudaKernel::run
    gpucompiler::kernels::reductionClass
    gpucompiler::kernels::reductionEmptyValue
    gpucompiler::kernels::runShaped)
set(api_objects
    "typeinfo for gpucompiler::kernels::CompileError"
    "typeinfo name for gpucompiler::kernels::CompileError"
    "vtable for gpucompiler::kernels::CompileError"
    "typeinfo for gpucompiler::kernels::CompileCancelled"
    "typeinfo name for gpucompiler::kernels::CompileCancelled"
    "vtable for gpucompiler::kernels::CompileCancelled")
set(api_optional "")
