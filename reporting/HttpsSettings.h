#pragma once

#include <QSslConfiguration>
#include <QUrl>

// What the uploaders' HTTPS requests share: certificate trust and the test overrides
// of the service URLs.

// The default trust store plus the PEM certificates of the file named by
// RYN_EXTRA_CA_FILE (when set), with the peer always verified.
QSslConfiguration verifiedSslConfiguration();

// The https URL held by the environment variable `name`, or an empty URL when it is
// unset or not an https URL with a host (then a warning names the variable).
QUrl httpsUrlFromEnvironment(const char* name);
