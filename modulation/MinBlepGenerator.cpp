/*
 * Computes the correction curve for a band-limited jump and stretches it to the length a cutoff
 * needs. The master is made on first use from a windowed sinc, its real cepstrum, a minimum-phase
 * rebuild and a running sum; instances then interpolate that shared, constant table into their own
 * buffer. A new instance holds the plain master, and a changed oversampling takes effect at the
 * next resample, which setCutoff also runs.
 */
#include "modulation/MinBlepGenerator.h"

#include <cmath>

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;
}

MinBlepGenerator::MinBlepGenerator()
{
    const auto& master = getMasterTable();
    buffer.setSize (1, (int) master.size());
    std::copy (master.begin(), master.end(), buffer.getWritePointer (0));
}

void MinBlepGenerator::setCutoff (float ratio)
{
    cutoffRatio = juce::jlimit (0.001, 1.0, (double) ratio);
    resample();
}

void MinBlepGenerator::resample()
{
    const auto& master = getMasterTable();
    const int n = (int) master.size();
    // A ratio of 0.5 with oversampling 8 gives a denominator of 2 and so 80 points; a ratio of
    // 0.001 gives 0.004 and 40250 points. Lower cutoffs make longer residuals.
    const double denominator = cutoffRatio * 0.5 * (double) oversampling;
    const int length = denominator > 0.0 ? juce::jmax (1, (int) ((double) n / denominator)) : 1;

    buffer.setSize (1, length, false, false, false);
    auto* out = buffer.getWritePointer (0);

    for (int j = 0; j < length; ++j)
    {
        const double position = (double) j * n / length;
        const int lower = juce::jlimit (0, n - 1, (int) position);
        // Past the last master point both neighbours are that point, so a stretched tail holds its
        // value instead of reading outside the table.
        const int upper = juce::jmin (lower + 1, n - 1);
        const double frac = position - lower;
        out[j] = (float) (master[(size_t) lower] + (master[(size_t) upper] - master[(size_t) lower]) * frac);
    }
}

const std::vector<float>& MinBlepGenerator::getMasterTable()
{
    static const std::vector<float> master = buildMasterTable();
    return master;
}

std::vector<float> MinBlepGenerator::buildMasterTable()
{
    const int n = masterSize;
    std::vector<double> sinc ((size_t) n), cepstrum ((size_t) n), minPhase ((size_t) n);

    // The sinc spans +-0.9 of the zero crossings.
    for (int i = 0; i < n; ++i)
    {
        // x runs from -9 to 9 and is exactly 0 at i = 80, where the quotient below would be 0/0.
        const double x = -9.0 + 18.0 * i / (n - 1);
        sinc[(size_t) i] = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
        sinc[(size_t) i] *= 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) + 0.08 * std::cos (4.0 * pi * i / (n - 1));
    }

    realCepstrum (n, sinc.data(), cepstrum.data());
    minimumPhase (n, cepstrum.data(), minPhase.data());

    std::vector<double> step ((size_t) n);
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        step[(size_t) i] = (sum += minPhase[(size_t) i]);

    // Makes the step end at 1; a sum of zero is left unscaled to avoid the division.
    const double scale = step[(size_t) n - 1] != 0.0 ? 1.0 / step[(size_t) n - 1] : 1.0;

    for (auto& s : step)
        s *= scale;

    std::vector<float> residual ((size_t) n);

    // Turns the step over and lifts it by its first value, so the first residual is 1 whatever
    // step[0] is.
    for (int i = 0; i < n; ++i)
        residual[(size_t) i] = (float) (1.0 + step[0] - step[(size_t) i]);

    return residual;
}

//==============================================================================
void MinBlepGenerator::discreteFourierTransform (int n, const double* realIn, const double* imagIn, double* realOut, double* imagOut)
{
    // The inputs are read again for each k, so the output arrays must not be the input arrays.
    for (int k = 0; k < n; ++k)
    {
        double re = 0.0, im = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double angle = -2.0 * pi * (double) k * (double) i / (double) n;
            const double c = std::cos (angle), s = std::sin (angle);
            re += realIn[i] * c - imagIn[i] * s;
            im += realIn[i] * s + imagIn[i] * c;
        }

        realOut[k] = re;
        imagOut[k] = im;
    }
}

void MinBlepGenerator::inverseDiscreteFourierTransform (int n, const double* realIn, const double* imagIn, double* realOut, double* imagOut)
{
    for (int k = 0; k < n; ++k)
    {
        double re = 0.0, im = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double angle = 2.0 * pi * (double) k * (double) i / (double) n;
            const double c = std::cos (angle), s = std::sin (angle);
            re += realIn[i] * c - imagIn[i] * s;
            im += realIn[i] * s + imagIn[i] * c;
        }

        // Dividing by n makes a forward and an inverse transform give the input back.
        realOut[k] = re / n;
        imagOut[k] = im / n;
    }
}

void MinBlepGenerator::realCepstrum (int n, const double* signal, double* cepstrum)
{
    std::vector<double> zeros ((size_t) n, 0.0), re ((size_t) n), im ((size_t) n), imOut ((size_t) n);
    discreteFourierTransform (n, signal, zeros.data(), re.data(), im.data());

    for (int i = 0; i < n; ++i)
    {
        // A bin of exactly zero magnitude would make the whole cepstrum infinite.
        re[(size_t) i] = std::log (juce::jmax (1.0e-100, std::hypot (re[(size_t) i], im[(size_t) i])));
        // Dropping the phase leaves just the log magnitude, which is what the real cepstrum is
        // made from.
        im[(size_t) i] = 0.0;
    }

    inverseDiscreteFourierTransform (n, re.data(), im.data(), cepstrum, imOut.data());
}

void MinBlepGenerator::minimumPhase (int n, const double* cepstrum, double* output)
{
    std::vector<double> folded ((size_t) n, 0.0), zeros ((size_t) n, 0.0), re ((size_t) n), im ((size_t) n), imOut ((size_t) n);
    const int half = n / 2;

    folded[0] = cepstrum[0];

    // Doubles the lower half and leaves the upper half at zero. A one-sided cepstrum is what gives
    // the rebuilt spectrum its minimum phase.
    for (int i = 1; i < half; ++i)
        folded[(size_t) i] = 2.0 * cepstrum[i];

    if ((n % 2) == 0)
        folded[(size_t) half] = cepstrum[half];

    discreteFourierTransform (n, folded.data(), zeros.data(), re.data(), im.data());

    for (int i = 0; i < n; ++i)
    {
        // Complex exponential of the transform, which undoes the logarithm taken in realCepstrum.
        const double magnitude = std::exp (re[(size_t) i]);
        const double phase = im[(size_t) i];
        re[(size_t) i] = magnitude * std::cos (phase);
        im[(size_t) i] = magnitude * std::sin (phase);
    }

    inverseDiscreteFourierTransform (n, re.data(), im.data(), output, imOut.data());
}
