#pragma once

#include <QString>

// The production logging endpoint the status report is posted to.
//
// The service's scheme, host and port come from kLoggingOrigin; the environment
// variable RYN_LOGGING_URL (an https URL, for tests) replaces them. The path is
// always kLoggingPath.

inline constexpr char kLoggingOrigin[] = "https://logging.ryn-updater.example";
inline constexpr char kLoggingPath[] = "/VRT-1/Logging/production";
inline constexpr char kLoggingEnv[] = "VRT-1-Prod";
inline constexpr char kLoggingSubscriptionKey[] = "b25d8e1f0c4a97d3a6e2f18c5b09d74e";

// The full endpoint URL.
QString loggingEndpointUrl();
