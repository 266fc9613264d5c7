#pragma once
// The largest request body, in bytes, that a front end takes and zarvsvr
// reads when the configuration does not say otherwise ("MaxRequestBody" in
// zarvel.conf and in the Apache module's ini file, [Admin] MaxRequestBody in
// zarvsvr.conf). Ordinary uploads fit; a body over it is refused before any
// of it is stored, so that one request cannot fill the disk or the memory.
constexpr long kDefaultMaxRequestBody = 32L * 1024 * 1024;

// A configured limit beyond this is taken as this: a body's parsed form is
// addressed with 32-bit offsets, and the packets carrying it have 32-bit
// lengths.
constexpr long kLargestMaxRequestBody = 2147483647L;
