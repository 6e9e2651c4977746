#pragma once

#include "Store.h"

#include <optional>
#include <string>

/** Passwords, sign-in tokens and single-use sign-in codes.

    Passwords are kept as argon2id hashes (the service runs them on threads of their own, so
    that sign-ins never hold up anything else); tokens (32 random bytes, hex) and codes are handed out
    once and stored only as their keyed hash, so a copy of the database signs nobody in. */
class Auth
{
public:
    Auth (Store&, int64_t tokenLifetimeSeconds, int64_t codeLifetimeSeconds = 300);

    enum class TokenState { missing, valid, expired, unknown };

    struct Identity
    {
        TokenState state = TokenState::missing;
        std::optional<Store::User> user;    // set when the token is valid
        int64_t userId() const { return user ? user->id : -1; }
    };

    /** Who a request's "Authorization: Bearer <token>" header names. */
    Identity identify (const std::string& authorizationHeader) const;

    std::string hashPassword (const std::string& password);
    bool verifyPassword (const std::string& hash, const std::string& password);
    /** Spends the time of a password check, so an unknown e-mail answers as slowly as a known one. */
    void verifyNothing (const std::string& password);

    /** A new token for the user, valid for the service's token lifetime. */
    std::string issueToken (int64_t userId);

    std::string issueCode (int64_t userId, const std::string& redirectUri);
    std::optional<int64_t> redeemCode (const std::string& code, const std::string& redirectUri);

    static std::string hashSecret (const std::string& secret);
    /** A keyed hash (the key as 64 hex characters), for values the service signs. */
    static std::string keyedHash (const std::string& hexKey, const std::string& message);
    static bool equalInConstantTime (const std::string& a, const std::string& b);
    static std::string randomHex (size_t bytes);

    int64_t getTokenLifetime() const noexcept { return tokenLifetime; }

private:
    Store& store;
    int64_t tokenLifetime, codeLifetime;
    std::string dummyHash;
};
