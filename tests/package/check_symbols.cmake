# Checks the dynamic symbol table of a shared library against its exported API:
#   cmake -DNM=<nm> -DLIBRARY=<shared library> -DAPI=<api list> -P check_symbols.cmake
# The API list (api_gpucompiler.cmake, api_kernels.cmake) sets api_functions, api_objects and
# api_optional. Every defined dynamic symbol must be one of their entries, and every entry of the
# first two must be there. Symbols are compared by their demangled, qualified name without
# parameters and ABI tags, so both overloads of a name count as one entry; an internal helper
# (gpucompiler::detail::..., a template instantiation of std or boost, a private member added to
# an exported class) fails.
cmake_minimum_required(VERSION 3.16)

if(NOT NM OR NOT LIBRARY OR NOT API)
  message(FATAL_ERROR
          "usage: cmake -DNM=<nm> -DLIBRARY=<shared library> -DAPI=<api list> -P check_symbols.cmake")
endif()
set(api_optional "")
include("${API}")

execute_process(COMMAND "${NM}" -D --defined-only -C "${LIBRARY}"
                OUTPUT_VARIABLE table ERROR_VARIABLE nm_error RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${nm_error}")
endif()
string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" lines "${table}")

set(unexpected "")
set(seen "")
foreach(line IN LISTS lines)
  # "<address> <type> <demangled name>"
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  # Symbol versions the linker may add, e.g. "VERS_1" as an absolute symbol.
  if(type STREQUAL "A")
    continue()
  endif()
  string(REGEX REPLACE "\\(.*$" "" name "${symbol}")
  string(REPLACE "[abi:cxx11]" "" name "${name}")
  if(name IN_LIST api_functions OR name IN_LIST api_optional)
    if(NOT type MATCHES "^[TtW]$")
      list(APPEND unexpected "${symbol} (type ${type}, expected code)")
    endif()
  elseif(name IN_LIST api_objects)
    # V: the type information and virtual table of an exported class are weak objects.
    if(NOT type MATCHES "^[DdRrBbGgSsVv]$")
      list(APPEND unexpected "${symbol} (type ${type}, expected data)")
    endif()
  else()
    list(APPEND unexpected "${symbol}")
  endif()
  list(APPEND seen "${name}")
endforeach()

set(missing "")
foreach(name IN LISTS api_functions api_objects)
  if(NOT name IN_LIST seen)
    list(APPEND missing "${name}")
  endif()
endforeach()

if(unexpected OR missing)
  list(JOIN unexpected "\n  " unexpected_text)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "Dynamic symbols of ${LIBRARY} do not match the exported API.\n"
                      "Not part of the API:\n  ${unexpected_text}\n"
                      "Missing from the library:\n  ${missing_text}")
endif()
message(STATUS "${LIBRARY} exports the API and nothing else")
