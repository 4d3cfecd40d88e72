# The exported API of libqzgpucompiler_kernels, for check_symbols.cmake. Type information and
# virtual tables of its classes count as data.
set(api_functions
    gpucompiler::kernels::normalizeAll
    gpucompiler::kernels::writeKernel
    gpucompiler::kernels::elementLibrary)
set(api_objects "")
set(api_optional "")
