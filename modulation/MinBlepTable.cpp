/*
 * Prepares the residual tables for eleven cutoffs in one go and hands them out by clamped index.
 * buildAll runs a fresh generator per table, copies its points and fades their end; the first call
 * of getAll keeps the result for the rest of the process.
 */
#include "modulation/MinBlepTable.h"
#include "modulation/MinBlepGenerator.h"

#include <juce_core/juce_core.h>

float MinBlepTable::getCutoffRatio (int index)
{
    static const float ratios[numTables] = { 0.9f, 0.45f, 0.225f, 0.112f, 0.056f, 0.028f, 0.014f,
                                             0.007f, 0.0035f, 0.00175f, 0.000875f };
    return ratios[juce::jlimit (0, numTables - 1, index)];
}

std::array<MinBlepTable, MinBlepTable::numTables> MinBlepTable::buildAll()
{
    std::array<MinBlepTable, numTables> tables;

    for (int k = 0; k < numTables; ++k)
    {
        MinBlepGenerator builder;
        // Must be set before setCutoff, which resamples with it.
        builder.oversampling = 4.0f;
        builder.setCutoff (getCutoffRatio (k));

        const int length = builder.getLength();
        const auto* points = builder.getBuffer().getReadPointer (0);
        auto& table = tables[(size_t) k];
        table.residual.assign (points, points + length);

        // Fade the last tenth so the residual ends (one point past its end) at 0.
        const int fadeStart = (int) (0.9 * length);

        // For 89 points (ratio 0.9) the fade starts at 80 with factor 1, and the last point gets 1
        // - 8/9, about 0.11.
        for (int j = fadeStart; j < length; ++j)
            table.residual[(size_t) j] *= 1.0f - (float) (j - fadeStart) / (float) (length - fadeStart);

        table.length = length;
    }

    return tables;
}

const std::array<MinBlepTable, MinBlepTable::numTables>& MinBlepTable::getAll()
{
    static const std::array<MinBlepTable, numTables> tables = buildAll();
    return tables;
}

const MinBlepTable& MinBlepTable::get (int index)
{
    return getAll()[(size_t) juce::jlimit (0, numTables - 1, index)];
}
