#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    Builds band-limited step residuals with the minimum-phase method: a windowed sinc is made
    minimum-phase through its real cepstrum, integrated into a step and turned into what has to be
    added after a hard jump to make it band-limited. The master residual (161 points) is built once
    per process; each generator resamples it for one cutoff.
*/
class MinBlepGenerator
{
public:
    static constexpr int zeroCrossings = 10;
    static constexpr int masterOversampling = 8;
    static constexpr int masterSize = 2 * zeroCrossings * masterOversampling + 1;   // 161

    MinBlepGenerator();

    /** Clamps the ratio to 0.001..1 and resamples the master for it. */
    void setCutoff (float ratio);
    double getCutoff() const noexcept                       { return cutoffRatio; }

    /** Refills the buffer with the master resampled to max(1, int(161 / (ratio * 0.5 * oversampling))) points. */
    void resample();

    const juce::AudioBuffer<float>& getBuffer() const noexcept { return buffer; }
    int getLength() const noexcept                          { return buffer.getNumSamples(); }

    /** The process's master residual: starts at 1, ends at the first normalised step value. */
    static const std::vector<float>& getMasterTable();

    //==============================================================================
    // The transforms of the method: plain O(n^2) sums; the inverse is scaled by 1/n.
    static void discreteFourierTransform (int n, const double* realIn, const double* imagIn, double* realOut, double* imagOut);
    static void inverseDiscreteFourierTransform (int n, const double* realIn, const double* imagIn, double* realOut, double* imagOut);
    static void realCepstrum (int n, const double* signal, double* cepstrum);
    static void minimumPhase (int n, const double* cepstrum, double* output);

    float oversampling = (float) masterOversampling;

private:
    static std::vector<float> buildMasterTable();

    // Kept at double precision: a clamped ratio of exactly 0.001 must give 80500 points.
    double cutoffRatio = 0.5;
    juce::AudioBuffer<float> buffer;
};
