// The whole exported API of libqzgpucompiler: nodes, closures, function assembly, type names,
// code builders and the version objects.
#pragma once

#include "gpucompiler/closure.hpp"
#include "gpucompiler/code_builders.hpp"
#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"
#include "gpucompiler/type_names.hpp"
#include "gpucompiler/version.hpp"
