# The exported API of libqzgpucompiler, for check_symbols.cmake.
set(api_functions
    gpucompiler::Data::build
    gpucompiler::Literal::build
    gpucompiler::inputIsData
    gpucompiler::getInputClass
    gpucompiler::getInputComplexity
    gpucompiler::Closure::Closure
    gpucompiler::Closure::build
    gpucompiler::Closure::isSSAForm
    gpucompiler::Closure::ensureSSAForm
    gpucompiler::SimpleFunction::SimpleFunction
    gpucompiler::SimpleFunction::assertInvariants
    gpucompiler::getKORVEXTypename
    gpucompiler::getCUDATypename
    gpucompiler::getCppTypename
    gpucompiler::CodeBuilderForCUDA::getAsString
    gpucompiler::CodeBuilderForCUDA::initVarNameCache
    gpucompiler::CodeBuilderForCPlusPlus::getAsString
    gpucompiler::CodeBuilderForCPlusPlus::initVarNameCache
    gpucompiler::CodeBuilderForKORVEX::getAsString
    gpucompiler::CodeBuilderForKORVEX::initVarNameCache)
set(api_objects libqzgpucompiler_version libqzgpucompiler_build_date)
# Allowed but not required: the destructor that releases deep chains of closures iteratively
# is out of line, other compilers or options may inline it.
set(api_optional gpucompiler::Closure::~Closure)

