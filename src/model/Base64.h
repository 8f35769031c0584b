#ifndef MODEL_BASE64_H
#define MODEL_BASE64_H

#include <string>

// The client's Base64 helpers for chat bodies and stored user names: the RFC 4648 alphabet,
// "=" padding, no line breaks.

// Replaces |out| with the encoding of |in|; an empty input gives an empty output.
void base64Encode(const std::string &in, std::string &out);

// Replaces |out| with the bytes of |in| and returns true, or returns false with |out|
// untouched when |in| is shorter than 4 characters or its length is not a multiple of 4.
// "=" counts as 0 and any character outside the alphabet as 63 ("/"); one trailing "="
// drops one byte, two drop two.
bool base64Decode(const std::string &in, std::string &out);

#endif
