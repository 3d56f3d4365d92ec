// Writes the program's three short sounds as 16-bit mono wave files: soft sine tones with a
// quick fade in and out, so they never click.
//   kqv-make-sounds <folder>   writes connect.wav, disconnect.wav and transfer.wav there
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int rate = 22050;

struct note {
    double frequency;  // Hz
    double seconds;
};

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

std::vector<int16_t> render(const std::vector<note>& notes) {
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> samples;
    for (const note& n : notes) {
        const int count = static_cast<int>(n.seconds * rate);
        const int fade = rate / 100;  // 10 ms
        for (int i = 0; i < count; ++i) {
            double level = 1.0;
            if (i < fade) level = static_cast<double>(i) / fade;
            // A bell-like decay over the note, ending in silence.
            level *= std::exp(-3.0 * i / count);
            if (count - i < fade) level *= static_cast<double>(count - i) / fade;
            const double t = static_cast<double>(i) / rate;
            const double wave = std::sin(2 * pi * n.frequency * t) + 0.25 * std::sin(4 * pi * n.frequency * t);
            samples.push_back(static_cast<int16_t>(wave / 1.25 * level * 0.35 * 32767));
        }
    }
    return samples;
}

bool write_wave(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);         // PCM
    put16(out, 1);         // mono
    put32(out, rate);
    put32(out, rate * 2);  // bytes per second
    put16(out, 2);         // block align
    put16(out, 16);        // bits per sample
    out += "data";
    put32(out, data_bytes);
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqv-make-sounds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Rising for connect, falling for disconnect, a short major arpeggio when the queue is done.
    const struct {
        const char* name;
        std::vector<note> notes;
    } sounds[] = {
        {"connect.wav", {{659.3, 0.12}, {987.8, 0.22}}},
        {"disconnect.wav", {{987.8, 0.12}, {659.3, 0.22}}},
        {"transfer.wav", {{523.3, 0.10}, {659.3, 0.10}, {784.0, 0.26}}},
    };
    for (const auto& s : sounds) {
        const std::string path = folder + "/" + s.name;
        if (!write_wave(path, render(s.notes))) {
            std::fprintf(stderr, "kqv-make-sounds: can't write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
