#include "AppContext.h"

const char* const AppContext::BuildText = "Build (1.0.1035) 141 (f57b3a606121584b44e47ffb92b39180cd0dff1e)";

namespace {
// Set once at start-up, before any thread that reads it starts.
AppContext* g_context = nullptr;
} // namespace

AppContext* AppContext::instance() { return g_context; }

void AppContext::setInstance(AppContext* context) { g_context = context; }

bool AppContext::stopping() { return g_context && g_context->isStopping(); }
