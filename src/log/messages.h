// Every text the module writes to its event log or hands to the host, in one
// place. They are written here in UTF-8 so a person can read them, and turned
// into code page 1250 at compile time: the log files hold the 1250 bytes.
#pragma once

#include <cstddef>

namespace kc::text {

// A UTF-8 literal converted to code page 1250 (the Croatian letters and the
// rest of ASCII; anything else becomes '?').
template <std::size_t N>
struct Cp1250 {
    char bytes[N]{};

    constexpr explicit Cp1250(const char (&utf8)[N]) {
        std::size_t out = 0;
        for (std::size_t in = 0; in + 1 < N;) {
            unsigned char c = static_cast<unsigned char>(utf8[in]);
            if (c < 0x80) {
                bytes[out++] = static_cast<char>(c);
                in += 1;
                continue;
            }
            unsigned code = 0;
            if ((c & 0xE0) == 0xC0 && in + 1 < N) {
                code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[in + 1]) & 0x3Fu);
                in += 2;
            } else {
                in += 1;
                while (in + 1 < N && (static_cast<unsigned char>(utf8[in]) & 0xC0) == 0x80) ++in;
            }
            bytes[out++] = static_cast<char>(fromUnicode(code));
        }
        bytes[out] = '\0';
    }

    constexpr const char* c_str() const { return bytes; }
    constexpr operator const char*() const { return bytes; }

    static constexpr unsigned char fromUnicode(unsigned code) {
        switch (code) {
            case 0x160: return 0x8A;  // Š
            case 0x161: return 0x9A;  // š
            case 0x17D: return 0x8E;  // Ž
            case 0x17E: return 0x9E;  // ž
            case 0x10C: return 0xC8;  // Č
            case 0x10D: return 0xE8;  // č
            case 0x106: return 0xC6;  // Ć
            case 0x107: return 0xE6;  // ć
            case 0x110: return 0xD0;  // Đ
            case 0x111: return 0xF0;  // đ
            default: return '?';
        }
    }
};

#define KC_TEXT(name, literal) inline constexpr Cp1250<sizeof(literal)> name{literal}

// Log channel defaults and names.
KC_TEXT(kDefaultChannelName, "Servis");
KC_TEXT(kDefaultChannelAddress, "Poruka ZuvUzir sustava");
KC_TEXT(kInstanceChannelName, "Vidi");
KC_TEXT(kCommLoaderChannelName, "CommLoader");

// Start and stop.
KC_TEXT(kNoCommModule, "Nije definiran komunikacijski modul");
KC_TEXT(kCommModuleLoadFailed, "Nije uspjelo učitavanje komunikacijskog modula");
KC_TEXT(kThreadStartFailedFormat,
        "Pokretanje protokola: %lld nije uspjelo - sistemska greška pri startanju procesa");
KC_TEXT(kStartedFormat, "Protokol: %lld je pokrenut");
KC_TEXT(kStopping, "Zaustavljanje protokola u toku...");
KC_TEXT(kStopped, "Protokol je zaustavljen");

// Communication module loader.
KC_TEXT(kDllLoaded, "Dll datoteka je učitana u memoriju");
KC_TEXT(kDllLoadFailed, "Učitavanje Dll datoteke nije uspjelo");
KC_TEXT(kDllInvalid, "Datoteka nije ispravna ispravna");
KC_TEXT(kDllNoMemory, "Nema dovoljno memorije");
KC_TEXT(kDllReleased, "Dll datoteka je izbrisana iz radne memorije");

// Link control.
KC_TEXT(kLinkInitInProgress, "Inicijalizacija veze u toku");
KC_TEXT(kLinkInitDone, "Veza je inicijalizirana");
KC_TEXT(kLinkInitFailed, "Inicijalizacija veze nije uspjela, čekam na novu konekciju");
KC_TEXT(kPeerBrokeLink, "ZuvUzir sustav je prekinuo vezu");
KC_TEXT(kGotLsSentLs, "Primljen je LS i poslan je LS");
KC_TEXT(kGotLsSentLa, "Primljen je LS i poslan je LA");
KC_TEXT(kGotLeSentLe, "Primljen je LE i poslan je LE");
KC_TEXT(kGotLaSentLa, "Primljen je LA i poslan je LA");
KC_TEXT(kGotLd, "Primljen je LD");
KC_TEXT(kGotLr, "Primljen je LR");
KC_TEXT(kNotAllowedDuringInit,
        "Primljen je zahtjev/odgovor koji nije dozvoljen kod inicijaliziranja veze");
KC_TEXT(kUnknownRecord, "Primljen je nepoznati zahtjev/odgovor");
KC_TEXT(kSentLe, "Poslan je LE");

// Request dispatch.
KC_TEXT(kDebug, "Debug");
KC_TEXT(kNoDatabase, "Nije dostupna nijedna baza podataka");
KC_TEXT(kGiveUpLog, "Odgovor na zahtjev nije primljen,zahtjev se briše ");
KC_TEXT(kGiveUpHost, "Odgovor na zahtjev nije primljen,zahtjev se briše");
KC_TEXT(kRequestCodeFormat, "Šifra zahtjeva: %s");
KC_TEXT(kNotSupported, "Zahtjev nije podržan");
KC_TEXT(kSending, "Šalje se zahtjev");
KC_TEXT(kResending, "Ponovno slanje zahtjeva");
KC_TEXT(kAnswerOkFormat, "Primljen je KA - OK (%s)");
KC_TEXT(kAnswerError, "Primljen je KA - ERR");
KC_TEXT(kAnswerErrorFormat, "Za zahtjev je primljen odgovor: %s");
KC_TEXT(kAnswerUnknownRequest, "Primljen je KA za nepoznati zahtjev");

// Printed to standard output when the log files fail (plain ASCII).
inline constexpr const char kCantOpenFormat[] = "Can't open %s,error %d";
inline constexpr const char kBadFileDescriptorFormat[] = "%d Bad file descriptor \n";
inline constexpr const char kInvalidParameterFormat[] = "%d Invalid parameter: buffer was NULL\n";
inline constexpr const char kNoSpaceFormat[] = "%d No space left on device \n";
inline constexpr const char kUnexpectedErrorFormat[] = "%d Unexpected error\n";

#undef KC_TEXT

}  // namespace kc::text
