#pragma once

#include <complex>

/** Response at w (radians per sample) of the combs' delay line read at a fractional delay: the
    third-order Lagrange interpolator as JUCE's delay line applies it, whose loss near Nyquist the
    drawn comb response must show. */
inline std::complex<double> lagrangeDelayResponse (double w, double delay)
{
    auto whole = (int) delay;
    auto fraction = delay - whole;

    // The delay line reads four samples around position fraction + 1 when it can.
    if (whole >= 1)
    {
        fraction += 1.0;
        --whole;
    }

    std::complex<double> sum;

    for (int k = 0; k < 4; ++k)
    {
        double h = 1.0;

        for (int m = 0; m < 4; ++m)
            if (m != k)
                h *= (fraction - m) / (double) (k - m);

        sum += h * std::polar (1.0, -w * k);
    }

    return sum * std::polar (1.0, -w * whole);
}
