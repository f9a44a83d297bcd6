// Seeds for animcat_fuzz: "ANIM_CAT" resources around the sample's
// animation and track texts, with gaps, out of order, and cut short.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "anim_fixtures.h"
#include "engineres.h"
#include "mklevel.h"

// Builds three catalogue images in memory around one generated animation and two track texts,
// wraps each as a resource and writes them as seed0 to seed2 into the directory given as the only
// argument. It exits with 2 on a wrong argument count and 1 when the animation or a file cannot be
// written.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace anim_fixtures;
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteEngineResources({"bend"}, made, error)) return 1;
    const Bytes bend(made["bend"].begin(), made["bend"].end());
    const Bytes messages = TextChunk("1 0 0\nfoot 2 2 r_step l_step 2 30 1 45 2\n");
    const Bytes visibility = TextChunk("2 0 0 0.0333\na 1 2 10 0 20 1\nb 2 0\n");
    // The second seed has four entries, so its data can start at 8 + 56 * 4 = 232.
    const uint32_t table = 8 + 56 * 4;
    // Messages begin at table + 3, so this start leaves a gap of 4 bytes after them.
    const uint32_t bendAt = table + 7 + uint32_t(messages.size());
    Bytes cut = Wrapped(CatalogueImage({{"V001_BEND.ANM", 0, bend}, {"V001_BEND.AMF", 0, messages}}));
    cut.resize(cut.size() - 10);
    const std::vector<Bytes> seeds = {
        Wrapped(CatalogueImage({{"BEND.ANM", 0, bend}})),
        Wrapped(CatalogueImage({{"BEND.ANM", bendAt, bend},
                                {"BEND.AMF", table + 3, messages},
                                {"BEND.AVF", bendAt + uint32_t(bend.size()) + 5, visibility},
                                {"V002_BEND.ANM", bendAt, bend}},
                               bendAt + bend.size() + visibility.size() + 20)),
        cut,
    };
    int i = 0;
    for (const auto& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        if (!out) return 1;
    }
    return 0;
}
