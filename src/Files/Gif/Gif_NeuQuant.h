// The NeuQuant neural-network colour quantiser (Dekker) in double precision, with three reserved
// colours: black, white and the background (the first sampled colour).
#pragma once

#include <cstdint>

class CNeuQuant
{
  public:
    static constexpr int kNetSize = 256;
    static constexpr int kReserved = 3;

    // Pixels are 32-bit words with red in the low byte, then green, then blue.
    CNeuQuant(const uint32_t* pixels, int32_t count);

    // Learns, fixes the colours and builds the search index.
    void BuildPalette();
    // The position in the sorted colour map of the colour nearest to (blue, green, red).
    int Search(int blue, int green, int red) const;
    // Entry i of the sorted colour map as blue, green, red.
    const int* Colour(int i) const { return m_colourMap[i]; }

  private:
    void Learn();
    void Fix();
    void BuildIndex();
    int Contest(double blue, double green, double red);
    void Move(int neuron, double a, double blue, double green, double red);
    void MoveNeighbours(int winner, int radius, double a, double blue, double green, double red);

    double m_network[kNetSize][3]; // blue, green, red
    double m_frequency[kNetSize];
    double m_bias[kNetSize];
    int m_colourMap[kNetSize][4]; // blue, green, red, the neuron's index before sorting
    int m_greenIndex[256];
    const uint32_t* m_pixels;
    int32_t m_count;
};
