#pragma once

// The four protected session key blobs of authorised readers, in the order
// authorisation encryption, authorisation MAC, session encryption, session MAC.
// Built into the layer from the build's development key set (a deployment
// replaces it with its own); a build without a key set has empty blobs, and the
// authorised session then fails to initialise (error 906).
struct SessionKeyBlob {
    const unsigned char* data;
    int size;
};

extern const SessionKeyBlob kSessionKeyBlobs[4];
