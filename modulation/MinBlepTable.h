#pragma once

#include <array>
#include <vector>

/**
    One band-limited step residual: starts at 1 and decays to 0; scaled by a jump and added after
    it, it turns a hard step into a band-limited one. Eleven of them, with cutoffs halving from
    table to table, are built once per process on first use and then only read.
*/
struct MinBlepTable
{
    static constexpr int numTables = 11;

    std::vector<float> residual;
    int length = 0;

    /** The eleven tables, built once (thread-safe: concurrent first users wait for the build). */
    static const std::array<MinBlepTable, numTables>& getAll();

    /** Table k, k clamped to 0..10. */
    static const MinBlepTable& get (int index);

    /** The cutoff ratio the table k is built for (before the 0.001 floor). */
    static float getCutoffRatio (int index);

    static std::array<MinBlepTable, numTables> buildAll();
};
