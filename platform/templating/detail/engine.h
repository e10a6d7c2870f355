#pragma once

// The llama.cpp Jinja engine's headers, included from one place: they define
// unused static helpers that would warn in every file that includes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "jinja/lexer.h"
#include "jinja/parser.h"
#include "jinja/runtime.h"
#include "jinja/value.h"
#pragma GCC diagnostic pop
