#pragma once

#include <algorithm>
#include <array>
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
    Triangular mel bands over a spectrum of one size at one sample rate, worked out once: the
    analysis maps every frame through the same bands, so it keeps one of these rather than
    recomputing the band edges per frame.

    Band j is centred at F(j/B) of the process-wide frequency range (20 Hz to 20 kHz, 800 Hz in
    the middle) with its edges at the neighbouring centres. Magnitudes are taken relative to a
    full-scale sine (divided by N/2), so band levels do not depend on the transform size.
*/
class MelFilterbank
{
public:
    /** Builds the bands; nothing usable (every band silent) for a size below 2 or no rate. */
    void build (int fftSize, double sampleRate, int numBands);

    bool matches (int fftSize, double sampleRate, int numBands) const noexcept
    {
        return fftSize == size && sampleRate == rate && numBands == (int) firstWeight.size() - 1;
    }

    /** Band values of a spectrum of the built size: log10 (max (S, silentLevel)) when
        logarithmic, else S. Bands below the first band that holds any bin take its value;
        a later band without bins repeats the band below. phases may be null. */
    void apply (const std::complex<float>* spectrum, float* bands, float* phases, bool logarithmic) const noexcept;

    /** The same from the magnitudes of the bins (no phases), for a frame that has them already. */
    void applyToMagnitudes (const float* magnitudes, int stride, float* bands, bool logarithmic) const noexcept;

    int getNumBands() const noexcept            { return std::max (0, (int) firstWeight.size() - 1); }
    int getFftSize() const noexcept             { return size; }

private:
    int size = 0;
    double rate = 0.0;
    std::vector<int> firstBin;                  // per band
    std::vector<int> firstWeight;               // per band + 1: where its weights start in weights
    std::vector<float> weights;
    std::vector<bool> hasBins;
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

    /** Band magnitudes are floored here (-80 dB below a full-scale sine) before the log: below
        it the noise and dither of a recording, and the tails of sounds fading out, would swing
        the log bands as much as real hits do. */
    static constexpr float silentLevel = 1.0e-4f;
    static constexpr float silentBand = -4.0f;      // log10 (silentLevel)

    explicit SpectralFrame (int fftSize = 1024);

    /** The transform size N. */
    int getFftSize() const noexcept                 { return (int) spectrum.size(); }
    int getNumBands() const noexcept                { return (int) melBands.size(); }

    /** Sizes every array for N and B, then reset. Mel arrays and statistics keep their values
        where the size allows it. */
    void setSize (int fftSize, int numBands);

    /** Zeroes samples and spectrum, clears the onset offset, the hit level, the row-0 mask and the
        hit flag, and marks the frame fresh. The mark and every statistic stay. */
    void reset();

    /** Copies every array and statistic of other (the masks are replaced); the copy is not fresh,
        not marked and its counters are 0. Reuses this frame's storage when the sizes match. */
    void copyFrom (const SpectralFrame& other);

    /** Copies only the band-level features of other (mel bands and change, their statistics,
        the cepstra with their masks, the body): what comparing two sounds reads, without the
        samples and spectrum that make up most of a frame. */
    void copyBandsFrom (const SpectralFrame& other);

    /** Takes 2N samples (window and zero padding); resizes the frame to half their count first
        when that differs from N (which leaves the frame fresh). */
    void setSamples (const float* values, int count);
    void setSamples (const std::vector<float>& values);

    /** Takes a complex spectrum (N values); a shorter one resizes the frame first. Fills each
        analysed bin's magnitude; phases are left to computePhases, which only views need. */
    void setSpectrum (const Complex* values, int count);
    void setSpectrum (const std::vector<Complex>& values);

    /** After spectrum was written in place: the analysed bins' magnitudes follow it. */
    void spectrumChanged();

    /** Statistics of the bin magnitudes (bins below N/2) into magnitudeStats. */
    void computeMagnitudes();

    /** Per-bin magnitude change against previous, and (unless left out) the statistics of the
        change into changeStats; the analysis leaves them out, as nothing of it reads them. */
    void computeChange (const SpectralFrame& previous, bool withStatistics = true);

    /** Per-bin phase, phase difference and phase deviation against previous (may be null),
        whose frame starts hopSamples earlier, and the phase of each mel band's weighted sum at
        sampleRate. Only views read these, so the analysis leaves them to whoever draws them. */
    void computePhases (const SpectralFrame* previous, float hopSamples, double sampleRate);

    /** The mel bands (log10 of triangle-weighted magnitudes) and their phases through bank,
        which must be built for this frame's size; statistics into melStats. */
    void computeMelBands (const MelFilterbank& bank);

    /** The same, building the bands for sampleRate first (for one-off frames). */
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

    /** The cepstrum of input (see computeCepstrum) into out, its statistics and its outlier mask. */
    static void cepstrumOf (FFTProcessor& transform, const std::vector<float>& input,
                            std::vector<float>& out, SpectralStats& stats, std::vector<bool>& mask,
                            std::vector<float>& workA, std::vector<float>& workB);

    /** Takes the mel bands of the frame after this one, where a hit's attack is whole, as this
        frame's body; its cepstrum and mask are worked out here. The bands may be melSpare itself
        (a stored body, whose cepstrum is still to be worked out). */
    void setBody (const std::vector<float>& bands, FFTProcessor& transform,
                  std::vector<float>& workA, std::vector<float>& workB);

    /** The sample index of the steepest rise of the smoothed envelope of samples. */
    void computeOnsetOffset();

    /** Where the steepest rise of the smoothed envelope of x[0..n) lies, with the first
        differences of the envelope into rise (may be null). */
    static int findSteepestRise (const float* x, int n, float* rise) noexcept;


    /** Maps a spectrum of fftSize bins onto numBands mel bands (see MelFilterbank); builds the
        bands on each call, for displays that map now and then. */
    static void mapToMelBands (const Complex* spectrum, int fftSize, double sampleRate,
                               float* bands, float* phases, int numBands, bool logarithmic);

    /** 10 log10 of the variance of the mel change: how unevenly the bands moved, in dB whatever
        the input level (-100 for none). */
    float getMelChangeVarianceDb() const noexcept;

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

    // Correlation arrays: nothing measures a correlation, so they stay empty rather than take
    // most of each frame's memory.
    std::vector<float> correlationSignal;
    std::vector<Complex> correlationSpectrum;
    std::vector<Complex> correlationConjugate;
    SpectralStats correlationStats;
    std::vector<Complex> crossSpectrum;
    std::vector<float> crossSignal;

    std::vector<float> melBands;            // B: log10 band magnitudes
    std::vector<float> melChange;           // B
    SpectralStats melStats;
    SpectralStats melChangeStats;
    std::vector<float> melPhase;            // B: filled by computePhases
    std::vector<float> melSpare;            // B: the body's mel bands (see setBody)
    bool hasBody = false;                   // melSpare holds a body
    std::vector<float> bodyCepstrum;        // B/2: cepstrum of the body's bands
    std::vector<bool> bodyMask;             // its outliers

    std::vector<float> cepstrum0;           // B/2: cepstrum of melBands
    SpectralStats cepstrum0Stats;
    std::vector<bool> mask0;                // outliers of cepstrum0; empty until computed
    std::vector<float> cepstrum1;           // B/2: cepstrum of melChange
    SpectralStats cepstrum1Stats;
    std::vector<bool> mask1;

    std::vector<Bin> bins;                  // N/2: the analysed bins

    int matchCount = 0;
    int compareCount = 0;
    bool hitFlag = false;
    int onsetOffset = 0;                    // index of the steepest envelope rise
    float hitLevel = 0.0f;                  // how loud the hit of an onset frame was (0: not measured)

    /** Where the hit's energy went: the share of each of hitBands bands, low to high (all 0: not
        measured). Velocities of sounds that overlap there are measured against each other. */
    static constexpr int hitBands = 24;
    std::array<float, hitBands> hitShape {};

    /** The same for the energy hitLevel measured, which is taken where the hit is loudest (a
        drum struck a few ms after another of the same onset may add more than the attack
        showed); velocities are measured against sounds made up as this. */
    std::array<float, hitBands> levelShape {};

    /** Whether a shape was measured: any band holds a share. */
    static bool isMeasured (const std::array<float, hitBands>& shape) noexcept
    {
        return std::any_of (shape.begin(), shape.end(), [] (float v) { return v > 0.0f; });
    }
};
