// Seed executables for mark_fuzz: small ELF files with a loadable segment and
// a note segment that carries the console-program mark, with the notes
// aligned to 4 and to 8 bytes and behind another note; one without the mark.
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ps2/session.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object's bytes as they lie in memory, so a little-endian host is needed to match the
// ELFDATA2LSB set in the header.
template <class T>
void Put(Bytes& b, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// Alignment is measured from the start of the buffer, so notes are built in a buffer of their own.
void PadTo(Bytes& b, size_t align) {
    while (b.size() % align) b.push_back(0);
}

// One note: header, name and text, each padded to `align`.
void Note(Bytes& b, uint32_t type, const void* name, uint32_t name_size, const void* desc, uint32_t desc_size,
          size_t align) {
    // The header holds the unpadded sizes; a reader has to round them up itself to find the text
    // and the next note.
    Put(b, Elf64_Nhdr{name_size, desc_size, type});
    const auto* n = static_cast<const uint8_t*>(name);
    b.insert(b.end(), n, n + name_size);
    PadTo(b, align);
    const auto* d = static_cast<const uint8_t*>(desc);
    b.insert(b.end(), d, d + desc_size);
    PadTo(b, align);
}

Bytes Program(size_t align, bool other_note_first, bool marked) {
    namespace s = ps2::session;
    Bytes notes;
    if (other_note_first) {
        // With a 20-byte text this note takes 12 + 4 + 20 = 36 bytes, or 40 when padded to 8, so
        // the note behind it starts at a different offset in each alignment.
        const uint8_t id[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        Note(notes, NT_GNU_BUILD_ID, "GNU", 4, id, sizeof id, align);
    }
    // 15 characters and the terminator fill the same 16 bytes as the mark, so the unmarked seed
    // differs in the text alone.
    const char desc[16] = "other program..";
    Note(notes, s::kProgramNoteType, s::kProgramNoteName, sizeof s::kProgramNoteName,
         marked ? s::kProgramNoteDesc : desc, 16, align);

    constexpr uint16_t kHeaders = 2;
    // 64 + 2 * 56 = 176, a multiple of 8, so notes aligned within their buffer stay aligned in the
    // file.
    const uint64_t notes_at = sizeof(Elf64_Ehdr) + kHeaders * sizeof(Elf64_Phdr);
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = kHeaders;
    // Offset and address stay 0, so this segment covers the whole file and the note segment lies
    // inside it.
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = PF_R;
    load.p_filesz = load.p_memsz = notes_at + notes.size();
    load.p_align = 0x1000;
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_flags = PF_R;
    note.p_offset = note.p_vaddr = notes_at;
    note.p_filesz = note.p_memsz = notes.size();
    note.p_align = align;
    Bytes b;
    // This order has to agree with e_phoff and notes_at, which were computed for it.
    Put(b, eh);
    Put(b, load);
    Put(b, note);
    b.insert(b.end(), notes.begin(), notes.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    struct Seed {
        const char* name;
        Bytes bytes;
    };
    const Seed seeds[] = {
        {"marked4", Program(4, false, true)},  {"marked8", Program(8, false, true)},
        {"second4", Program(4, true, true)},   {"second8", Program(8, true, true)},
        {"unmarked", Program(4, true, false)},
    };
    // Each write comes before the && in the loop, so one failure does not stop the remaining seeds
    // from being written.
    bool ok = true;
    for (const Seed& s : seeds)
        ok = ps2::fuzz::WriteSeed(dir + "/" + s.name, s.bytes.data(), s.bytes.size()) && ok;
    return ok ? 0 : 1;
}
