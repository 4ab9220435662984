/*
 * Reduces a frame's pixels to 256 colours by training a row of neurons, each holding one colour.
 * BuildPalette must run first: Learn pulls the neurons towards sampled pixels, Fix rounds them
 * into the integer colour map, and BuildIndex sorts that map by green and records where to start
 * looking for each green value. Search and Colour then read the sorted map, so a position returned
 * by one is valid for the other.
 */
#include "Files/Gif/Gif_NeuQuant.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr int kCycles = 100;
constexpr int kHighest = CNeuQuant::kNetSize - 1;
constexpr int kRadiusBiasShift = 6;
// The radius is kept multiplied by 64 so that small shrinks add up: 2048 first loses 68, and the
// working radius goes from 32 to 30.
constexpr int kInitialBiasRadius = 32 << kRadiusBiasShift;
constexpr int kRadiusDecrease = 30;
constexpr int kInitialAlpha = 1 << 10;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kSampleFactor = 30;
constexpr int kBackground = 2;
} // namespace

// Keeps the pixel pointer without copying, so the array must live until Learn has run. The
// unreserved neurons start as a grey ramp, from 0 at index 3 to about 254 at index 255.
CNeuQuant::CNeuQuant(const uint32_t* pixels, int32_t count) : m_pixels(pixels), m_count(count)
{
    for (int i = 0; i < kNetSize; ++i)
    {
        const double v = i < kReserved ? 0.0 : 255.0 * (i - kReserved) / (kNetSize - kReserved);
        m_network[i][0] = m_network[i][1] = m_network[i][2] = v;
        m_frequency[i] = 1.0 / kNetSize;
        m_bias[i] = 0.0;
    }
    m_network[1][0] = m_network[1][1] = m_network[1][2] = 255.0;
}

void CNeuQuant::BuildPalette()
{
    Learn();
    Fix();
    BuildIndex();
}

// The neuron nearest by plain distance pays for it: its frequency rises and its bias drops by 1.
// The neuron returned is the nearest after subtracting bias, which builds up in those that seldom
// win and so brings them into use.
int CNeuQuant::Contest(double blue, double green, double red)
{
    double bestDistance = 1e30, bestBiasDistance = 1e30;
    int best = -1, bestBiased = -1;
    for (int i = kReserved; i < kNetSize; ++i)
    {
        const double* n = m_network[i];
        const double distance = std::fabs(n[0] - blue) + std::fabs(n[1] - green) + std::fabs(n[2] - red);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
        const double biased = distance - m_bias[i];
        if (biased < bestBiasDistance)
        {
            bestBiasDistance = biased;
            bestBiased = i;
        }
        m_frequency[i] -= kBeta * m_frequency[i];
        m_bias[i] += kBetaGamma * m_frequency[i];
    }
    m_frequency[best] += kBeta;
    m_bias[best] -= kBetaGamma;
    return bestBiased;
}

void CNeuQuant::Move(int neuron, double a, double blue, double green, double red)
{
    double* n = m_network[neuron];
    n[0] -= a * (n[0] - blue);
    n[1] -= a * (n[1] - green);
    n[2] -= a * (n[2] - red);
}

void CNeuQuant::MoveNeighbours(int winner, int radius, double a, double blue, double green, double red)
{
    // Both bounds are exclusive, so the reserved entries below 3 stay put. With radius 32, q runs
    // from 0 to 30 and the pull fades from a to about 0.12a.
    int lo = winner - radius;
    if (lo < kReserved - 1) lo = kReserved - 1;
    int hi = winner + radius;
    if (hi > kNetSize) hi = kNetSize;
    int up = winner + 1, down = winner - 1;
    const double r2 = double(radius) * radius;
    for (int q = 0; up < hi || down > lo; ++q)
    {
        const double factor = a * (r2 - double(q) * q) / r2;
        if (up < hi) Move(up++, factor, blue, green, red);
        if (down > lo) Move(down--, factor, blue, green, red);
    }
}

void CNeuQuant::Learn()
{
    const int64_t n = m_count;
    const int64_t samples = n / kSampleFactor;
    // Frames under 3,000 pixels still learn: the schedule steps after every sample at least.
    int64_t delta = samples / kCycles;
    if (delta < 1) delta = 1;
    int alpha = kInitialAlpha;
    int biasRadius = kInitialBiasRadius;
    int radius = biasRadius >> kRadiusBiasShift;
    if (radius <= 1) radius = 0;
    // A prime step that does not divide n reaches each pixel once before repeating, which spreads
    // the samples over the whole frame.
    int64_t step = 503;
    if (n % 499 != 0)
        step = 499;
    else if (n % 491 != 0)
        step = 491;
    else if (n % 487 != 0)
        step = 487;

    int64_t position = 0;
    for (int64_t i = 0; i < samples;)
    {
        const uint32_t p = m_pixels[position];
        const double blue = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, red = p & 0xFF;
        // The first pixel becomes the background entry and then matches it just below, so it
        // trains nothing.
        if (i == 0)
        {
            m_network[kBackground][0] = blue;
            m_network[kBackground][1] = green;
            m_network[kBackground][2] = red;
        }
        int winner = -1;
        for (int s = 0; s < kReserved && winner < 0; ++s)
            if (m_network[s][0] == blue && m_network[s][1] == green && m_network[s][2] == red) winner = s;
        if (winner < 0)
        {
            winner = Contest(blue, green, red);
            const double a = double(alpha) / kInitialAlpha;
            Move(winner, a, blue, green, red);
            if (radius > 0) MoveNeighbours(winner, radius, a, blue, green, red);
        }
        position = (position + step) % n;
        ++i;
        if (i % delta == 0)
        {
            // Alpha loses about 1/39 a step, 1024 going to 998. Once the radius falls to 1 it
            // becomes 0, and winners move alone.
            alpha -= alpha / (kSampleFactor + (kSampleFactor - 1) / 3);
            biasRadius -= biasRadius / kRadiusDecrease;
            radius = biasRadius >> kRadiusBiasShift;
            if (radius <= 1) radius = 0;
        }
    }
}

void CNeuQuant::Fix()
{
    for (int i = 0; i < kNetSize; ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            // The clamp also keeps green usable as an index into m_greenIndex.
            int v = int(std::floor(m_network[i][c] + 0.5));
            if (v < 0) v = 0;
            if (v > 255) v = 255;
            m_colourMap[i][c] = v;
        }
        m_colourMap[i][3] = i;
    }
}

void CNeuQuant::BuildIndex()
{
    int previous = 0, start = 0;
    for (int i = 0; i < kNetSize; ++i)
    {
        int smallest = i, smallValue = m_colourMap[i][1];
        for (int j = i + 1; j < kNetSize; ++j)
            if (m_colourMap[j][1] < smallValue)
            {
                smallest = j;
                smallValue = m_colourMap[j][1];
            }
        if (smallest != i)
            for (int c = 0; c < 4; ++c)
            {
                const int t = m_colourMap[i][c];
                m_colourMap[i][c] = m_colourMap[smallest][c];
                m_colourMap[smallest][c] = t;
            }
        // A run of equal greens ended before i. Its value points near the run's middle, and unused
        // values up to the next green point at i: a run at 10 to 13 gives (10 + 14) >> 1 = 12.
        if (smallValue != previous)
        {
            m_greenIndex[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < smallValue; ++j)
                m_greenIndex[j] = i;
            previous = smallValue;
            start = i;
        }
    }
    m_greenIndex[previous] = (start + kHighest) >> 1;
    for (int j = previous + 1; j < 256; ++j)
        m_greenIndex[j] = kHighest;
}

// Walks outwards both ways from the indexed start. As greens are sorted, a direction ends once its
// green difference alone reaches the best distance. The initial 1000 exceeds the largest real
// distance, 765. Green must be 0 to 255.
int CNeuQuant::Search(int blue, int green, int red) const
{
    int bestDistance = 1000, best = -1;
    int up = m_greenIndex[green], down = up - 1;
    auto consider = [&](int at, int greenDistance)
    {
        int distance = greenDistance + std::abs(m_colourMap[at][0] - blue);
        if (distance >= bestDistance) return;
        distance += std::abs(m_colourMap[at][2] - red);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = at;
        }
    };
    while (up < kNetSize || down >= 0)
    {
        if (up < kNetSize)
        {
            const int d = m_colourMap[up][1] - green;
            if (d >= bestDistance)
                up = kNetSize;
            else
            {
                consider(up, std::abs(d));
                ++up;
            }
        }
        if (down >= 0)
        {
            const int d = green - m_colourMap[down][1];
            if (d >= bestDistance)
                down = -1;
            else
            {
                consider(down, std::abs(d));
                --down;
            }
        }
    }
    return best < 0 ? 0 : best;
}
