#pragma once

#include <complex>
#include <vector>

class FFTProcessor;

/**
    Statistics of one array of values. Levels in dB are 20 x log10 and never below -100.
    Every field is written by compute; the defaults describe "nothing measured yet".
*/
struct SpectralStats
{
    float sum = 0.0f;
    float max = 0.0f;
    float min = 0.0f;
    float maxIndex = -1.0f;
    float minIndex = -1.0f;
    float norm = 0.0f;              // square root of the sum of squares
    float normDb = -100.0f;         // dB (2 x norm / n)
    float positiveNormDb = -100.0f; // the same over the positive parts only
    float energy = 0.0f;            // sum of squares
    float variance = 0.0f;
    float stdDev = 0.0f;
    float centroid = -1.0f;         // index weighted by |x|
    float spread = -1.0f;
    float sumInSpread = 0.0f;
    float powerCentroid = -1.0f;    // index weighted by x^2
    float powerSpread = -1.0f;
    float energyInSpread = 0.0f;
    float flatnessDb = -100.0f;     // geometric over arithmetic mean of x^2, in dB
    float meanAbsDeviation = 0.0f;  // mean of |x - mean| / stdDev

    /** Fills out with the statistics of x[0..n). No allocation. */
    static void compute (const float* x, int n, SpectralStats& out) noexcept;
    static void compute (const std::vector<float>& x, SpectralStats& out) noexcept;

    /** 20 x log10 (v), -100 for v <= 0 and never below -100. */
    static float toDb (double v) noexcept;
};

/**
    One analysed stretch of audio: its samples, its spectrum, the change against the previous
    frame, a mel spectrum and its change, two cepstra with outlier masks and an onset offset.

    A plain structure: the frame grid, the fingerprint slots and the matcher's work frames all use
    it, and the editor's views read its fields directly. Arrays are sized by setSize only; the
    feature steps reuse them, so analysing a frame of unchanged size never allocates (except that
    the cepstrum's work arrays grow once when handed in too small).
*/
struct SpectralFrame
{
    using Complex = std::complex<float>;

    /** Per-bin analysis record. */
    struct Bin
    {
        float magnitude = 0.0f;
        float phase = 0.0f;
        float magnitudeChange = 0.0f;
        float phaseDifference = 0.0f;
        float phaseDeviation = 0.0f;
    };

    static constexpr int defaultNumBands = 128;

    explicit SpectralFrame (int fftSize = 1024);

    /** The transform size N (the bin count). */
    int getFftSize() const noexcept                 { return (int) bins.size(); }
    int getNumBands() const noexcept                { return (int) melBands.size(); }

    /** Sizes every array for N and B, then reset. Mel arrays and statistics keep their values
        where the size allows it. */
    void setSize (int fftSize, int numBands);

    /** Zeroes samples and spectrum, clears the onset offset, the row-0 mask and the hit flag, and
        marks the frame fresh. The mark and every statistic stay. */
    void reset();

    /** Copies every array and statistic of other (the masks are replaced); the copy is not fresh,
        not marked and its counters are 0. Reuses this frame's storage when the sizes match. */
    void copyFrom (const SpectralFrame& other);

    /** Takes 2N samples (window and zero padding); resizes the frame to half their count first
        when that differs from N (which leaves the frame fresh). */
    void setSamples (const float* values, int count);
    void setSamples (const std::vector<float>& values);

    /** Takes a complex spectrum (N values); a shorter one resizes the frame first. Fills each
        bin's magnitude and phase and the conjugate of the correlation spectrum. */
    void setSpectrum (const Complex* values, int count);
    void setSpectrum (const std::vector<Complex>& values);

    /** Statistics of the bin magnitudes (bins below N/2) into magnitudeStats. */
    void computeMagnitudes();

    /** Per-bin magnitude change, phase difference and phase deviation against previous, whose
        frames start hopSamples apart; statistics of the change into changeStats. */
    void computeChange (const SpectralFrame& previous, float hopSamples);

    /** The mel bands (log10 of triangle-weighted magnitudes) and their phases at sampleRate;
        statistics into melStats. */
    void computeMelBands (double sampleRate);

    /** melBands minus previous's, when both have the same band count (else the old change stays). */
    void computeMelChange (const SpectralFrame& previous);

    /** Cepstrum row 0 (of melBands) or 1 (of melChange) through a real transform of size M
        (256 for 128 bands); workA needs 2M values, workB M values (grown when shorter). */
    void computeCepstrum (FFTProcessor& transform, int row,
                          std::vector<float>& workA, std::vector<float>& workB);

    /** The same with an explicit input array in place of the row's own. */
    void computeCepstrum (FFTProcessor& transform, const std::vector<float>& input, int row,
                          std::vector<float>& workA, std::vector<float>& workB);

    /** The sample index of the steepest rise of the smoothed envelope of samples. */
    void computeOnsetOffset();

    /** Maps a spectrum of fftSize bins onto numBands triangular mel bands over the process-wide
        frequency range (20 Hz to 20 kHz, 800 Hz in the middle). bands gets log10 (max (S, 1e-10))
        when logarithmic, else S; phases (may be null) the phase of each band's weighted sum.
        A band whose bin range is empty repeats the band below (band 0 takes 0). */
    static void mapToMelBands (const Complex* spectrum, int fftSize, double sampleRate,
                               float* bands, float* phases, int numBands, bool logarithmic) noexcept;

    //==============================================================================
    std::vector<float> samples;             // 2N: the window followed by N zeros
    std::vector<float> onsetRise;           // 2N: first difference of the smoothed envelope
    float position = 0.0f;                  // start, as a fraction of the history (the bar)
    float length = 0.0f;                    // N, as a fraction of the history
    bool marked = false;                    // to be analysed
    bool fresh = true;                      // reset and not filled since

    std::vector<Complex> spectrum;          // N
    std::vector<float> magnitudeChange;     // N/2
    SpectralStats magnitudeStats;
    SpectralStats changeStats;

    // Correlation arrays: nothing in the engine fills correlationSignal, so they stay zero.
    std::vector<float> correlationSignal;       // 4N
    std::vector<Complex> correlationSpectrum;   // 2N
    std::vector<Complex> correlationConjugate;  // 2N
    SpectralStats correlationStats;
    std::vector<Complex> crossSpectrum;         // 2N
    std::vector<float> crossSignal;             // 4N

    std::vector<float> melBands;            // B: log10 band magnitudes
    std::vector<float> melChange;           // B
    SpectralStats melStats;
    SpectralStats melChangeStats;
    std::vector<float> melPhase;            // B
    std::vector<float> melSpare;            // B, unused by the features

    std::vector<float> cepstrum0;           // B/2: cepstrum of melBands
    SpectralStats cepstrum0Stats;
    std::vector<bool> mask0;                // outliers of cepstrum0; empty until computed
    std::vector<float> cepstrum1;           // B/2: cepstrum of melChange
    SpectralStats cepstrum1Stats;
    std::vector<bool> mask1;

    std::vector<Bin> bins;                  // N (the first N/2 are analysed)

    int matchCount = 0;
    int compareCount = 0;
    bool hitFlag = false;
    int onsetOffset = 0;                    // index of the steepest envelope rise
};
