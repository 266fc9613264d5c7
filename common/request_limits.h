#pragma once
// The largest request body, in bytes, that a front end takes and zarvsvr
// reads when the configuration does not say otherwise ("MaxRequestBody" in
// zarvel.conf and in the Apache module's ini file, [Admin] MaxRequestBody in
// zarvsvr.conf). Ordinary uploads fit; a body over it is refused before any
// of it is stored, so that one request cannot fill the disk or the memory.
constexpr long kDefaultMaxRequestBody = 32L * 1024 * 1024;

// zarvsvr's own default ([Admin] MaxRequestBody) counts every variable of
// a request, not the body alone: the front ends' default and room for what
// a front end sends beside a body it took at that limit, the request's
// headers as CGI values and its query string (once as a CGI value, once as
// its variables). Web servers bound those far below it (Apache at 100
// header lines of 8 kB).
constexpr long kDefaultServerMaxRequestBody = kDefaultMaxRequestBody + 1024L * 1024;

// A configured limit beyond this is taken as this: a body's parsed form is
// addressed with 32-bit offsets, and the packets carrying it have 32-bit
// lengths.
constexpr long kLargestMaxRequestBody = 2147483647L;

// The fields one request may carry when the configuration does not say
// otherwise ([Admin] MaxRequestFields in zarvsvr.conf): query-string
// variables, form fields, cookies and uploaded files together. The largest
// real forms (a grid of a few hundred rows by a dozen columns) stay in the
// low thousands; ten thousand fields cost the server some 2 MB while the
// request lives, where the bytes alone would let a 32 MB body of short
// fields hold hundreds of megabytes.
constexpr int kDefaultMaxRequestFields = 10000;
