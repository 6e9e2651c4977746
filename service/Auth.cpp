/*
 * Hashes passwords, and issues and checks random bearer tokens and sign-in codes. Tokens and codes
 * share one path: random hex goes to the client, its hash goes to the store with an expiry time,
 * and whatever comes back is hashed again to find the entry. Passwords take a slow, salted route
 * instead and are checked against a hash the caller supplies. The constructor must run first,
 * because it starts libsodium.
 */
#include "Auth.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace
{
    // Argon2id at about the cost OWASP names for interactive sign-in (19 MiB, two passes).
    constexpr unsigned long long passwordOps = 2;
    // In bytes. Each stored hash records its own cost, so changing these values leaves existing
    // passwords verifiable.
    constexpr size_t passwordMemory = 19 * 1024 * 1024;

    std::string toHex (const unsigned char* bytes, size_t n)
    {
        // One extra character for the terminator sodium_bin2hex writes, cut off again below.
        std::string hex (n * 2 + 1, '\0');
        sodium_bin2hex (hex.data(), hex.size(), bytes, n);
        hex.resize (n * 2);
        return hex;
    }

    bool isHexToken (const std::string& s, size_t length)
    {
        if (s.size() != length)
            return false;

        for (auto c : s)
            if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;

        return true;
    }
}

Auth::Auth (Store& s, int64_t lifetime, int64_t codeLifetimeSeconds)
    : store (s), tokenLifetime (lifetime), codeLifetime (codeLifetimeSeconds)
{
    // A result of 1 means the library was already running, so just negative values are failures.
    if (sodium_init() < 0)
        throw std::runtime_error ("libsodium cannot start");

    // Made with the same cost settings as real hashes, so checking against it takes as long. This
    // makes construction as slow as one password hash.
    dummyHash = hashPassword (randomHex (16));
}

std::string Auth::randomHex (size_t bytes)
{
    std::vector<unsigned char> raw (bytes);
    randombytes_buf (raw.data(), raw.size());
    return toHex (raw.data(), raw.size());
}

std::string Auth::hashSecret (const std::string& secret)
{
    unsigned char hash[crypto_generichash_BYTES];
    // No key and no salt: equal secrets give equal hashes, which is what makes lookup by hash
    // possible.
    crypto_generichash (hash, sizeof (hash), reinterpret_cast<const unsigned char*> (secret.data()), secret.size(), nullptr, 0);
    return toHex (hash, sizeof (hash));
}

std::string Auth::keyedHash (const std::string& hexKey, const std::string& message)
{
    unsigned char key[32] {};
    size_t keyLength = 0;
    sodium_hex2bin (key, sizeof (key), hexKey.data(), hexKey.size(), nullptr, &keyLength, nullptr);

    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash (hash, sizeof (hash), reinterpret_cast<const unsigned char*> (message.data()), message.size(), key, sizeof (key));
    return toHex (hash, sizeof (hash));
}

bool Auth::equalInConstantTime (const std::string& a, const std::string& b)
{
    // sodium_memcmp needs equal lengths. The time depends on the length, not on where the first
    // difference is.
    return a.size() == b.size() && sodium_memcmp (a.data(), b.data(), a.size()) == 0;
}

std::string Auth::hashPassword (const std::string& password)
{
    // The result holds a fresh salt and the cost, so hashing one password twice gives different
    // strings; compare with verifyPassword.
    char out[crypto_pwhash_STRBYTES];
    auto rc = crypto_pwhash_str (out, password.data(), password.size(), passwordOps, passwordMemory);

    if (rc != 0)
        throw std::runtime_error ("out of memory while hashing a password");

    return out;
}

bool Auth::verifyPassword (const std::string& hash, const std::string& password)
{
    return crypto_pwhash_str_verify (hash.c_str(), password.data(), password.size()) == 0;
}

void Auth::verifyNothing (const std::string& password)
{
    verifyPassword (dummyHash, password);
}

std::string Auth::issueToken (int64_t userId)
{
    auto token = randomHex (32);
    store.addToken (hashSecret (token), userId, Store::now() + tokenLifetime);
    return token;
}

Auth::Identity Auth::identify (const std::string& header) const
{
    Identity identity;
    static const std::string scheme = "Bearer ";

    if (header.empty())
        return identity;

    // From here on a header was sent, so failures report unknown instead of missing.
    identity.state = TokenState::unknown;

    if (header.size() <= scheme.size() || header.compare (0, scheme.size(), scheme) != 0)
        return identity;

    auto token = header.substr (scheme.size());

    while (! token.empty() && (token.back() == ' ' || token.back() == '\r'))
        token.pop_back();

    if (! isHexToken (token, 64))
        return identity;

    // The hash covers the text as issued, which is lower case, so an upper-case copy would not be
    // found otherwise.
    for (auto& c : token)
        if (c >= 'A' && c <= 'F')
            c = (char) (c - 'A' + 'a');

    auto found = store.findToken (hashSecret (token));

    if (! found)
        return identity;

    // A token still works in its expiry second: one expiring at 4600 is valid at 4600 and expired
    // at 4601.
    if (found->second < Store::now())
    {
        identity.state = TokenState::expired;
        return identity;
    }

    identity.user = store.findUserById (found->first);
    // A token whose user no longer exists counts as unknown.
    identity.state = identity.user ? TokenState::valid : TokenState::unknown;
    return identity;
}

std::string Auth::issueCode (int64_t userId, const std::string& redirectUri)
{
    auto code = randomHex (24);
    store.addCode (hashSecret (code), userId, redirectUri, Store::now() + codeLifetime);
    return code;
}

std::optional<int64_t> Auth::redeemCode (const std::string& code, const std::string& redirectUri)
{
    // Issued codes have 48 characters, so the limit spares hashing oversized input.
    if (code.empty() || code.size() > 200)
        return std::nullopt;

    // Unlike a token, the code is neither trimmed nor lower-cased, so it has to arrive exactly as
    // issued.
    return store.takeCode (hashSecret (code), redirectUri, Store::now());
}
