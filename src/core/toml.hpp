#pragma once
// toml++ for the agents' TOML configurations, with the library's internal assertions off in every
// build: some of its parser's assertions fire on malformed input (an unclosed "[[[" header), which
// in a build without NDEBUG would abort the program instead of reporting a parse error. Include
// this header, never <toml++/toml.h> itself.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>
