#ifndef ZARV_SERVER_CORE_SECRET_COMPARE_H
#define ZARV_SERVER_CORE_SECRET_COMPARE_H

// Comparisons of a given secret (a password, a key) against the configured
// one. Both take a time that depends only on the two lengths, never on how
// many leading characters of a guess were right, so the reply time of a
// refused login tells an attacker nothing. A null text reads as "".

// Byte for byte: administrator, server-push and other script passwords.
bool sameSecretText(const char* given, const char* expected);

// Without regard to ASCII case: the front-end server password and the
// datasource passwords, which have always been matched that way.
bool sameSecretTextIgnoreCase(const char* given, const char* expected);

#endif
