// A Boost user configuration that turns threads off. The macro is defined only once Boost.Config
// reads this file, as it would be for a standard library built without thread support.
#define BOOST_DISABLE_THREADS
