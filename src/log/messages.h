// Every text the module writes to its event log or hands to the host, in one
// place. They are written here in UTF-8 so a person can read them, and turned
// into code page 1250 at compile time: the log files hold the 1250 bytes.
#pragma once

#include <cstddef>

#include "common/cp1250.h"
#include "log/text_kind.h"

namespace kc::text {

// A UTF-8 literal converted to code page 1250 (characters the code page
// lacks become '?').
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
            } else if ((c & 0xF0) == 0xE0 && in + 2 < N) {
                code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[in + 1]) & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(utf8[in + 2]) & 0x3Fu);
                in += 3;
            } else {
                in += 1;
                while (in + 1 < N && (static_cast<unsigned char>(utf8[in]) & 0xC0) == 0x80) ++in;
            }
            bytes[out++] = static_cast<char>(cp1250::fromUnicode(code == 0 ? cp1250::kUndefined : code));
        }
        bytes[out] = '\0';
    }

    constexpr const char* c_str() const { return bytes; }
    constexpr operator const char*() const { return bytes; }
};

// Every text of the module, in one list: its name in the code, the text as
// written (UTF-8 here, code page 1250 in the build), an English gloss for
// readers of the log who do not read Croatian (kc_log --english) and what
// the text tells a reader (log/text_kind.h). A text added here is in the
// table below at once, so no tool can miss it.
#define KC_MESSAGE_TEXTS(X) \
    /* Log channel defaults and names. */ \
    X(kDefaultChannelName, "Servis", "Service", Routine) \
    X(kDefaultChannelAddress, "Poruka ZuvUzir sustava", "Message of the keycard system", Routine) \
    X(kInstanceChannelName, "Vidi", "Vidi (protocol instance channel)", Routine) \
    X(kCommLoaderChannelName, "CommLoader", "CommLoader (communication module loader channel)", Routine) \
    /* Start and stop. */ \
    X(kModuleVersionFormat, "Verzija modula: %s", "Module version: %s", Routine) \
    X(kNoCommModule, "Nije definiran komunikacijski modul", "No communication module is configured (COMM DLL)", Trouble) \
    X(kCommModuleLoadFailed, "Nije uspjelo učitavanje komunikacijskog modula", "The communication module could not be loaded", Trouble) \
    X(kThreadStartFailedFormat, "Pokretanje protokola: %lld nije uspjelo - sistemska greška pri startanju procesa", "Starting protocol %lld failed - system error when starting the thread", Trouble) \
    X(kParametersInForce, "Parametri u primjeni", "Parameters in force (the detail lists them)", Routine) \
    X(kStartedFormat, "Protokol: %lld je pokrenut", "Protocol %lld has started", Routine) \
    X(kStopping, "Zaustavljanje protokola u toku...", "Stopping the protocol...", Routine) \
    X(kStopped, "Protokol je zaustavljen", "The protocol has stopped", Routine) \
    /* Communication module loader. */ \
    X(kDllLoaded, "Dll datoteka je učitana u memoriju", "The DLL file is loaded into memory", Routine) \
    X(kDllLoadFailed, "Učitavanje Dll datoteke nije uspjelo", "Loading the DLL file failed", Trouble) \
    X(kDllInvalid, "Datoteka nije ispravna ispravna", "The file is not valid (a required entry point is missing)", Trouble) \
    X(kDllNoMemory, "Nema dovoljno memorije", "Not enough memory", Trouble) \
    X(kDllReleased, "Dll datoteka je izbrisana iz radne memorije", "The DLL file is released from memory", Routine) \
    /* Link control. */ \
    X(kLinkInitInProgress, "Inicijalizacija veze u toku", "Link initialisation in progress", Link) \
    X(kLinkInitDone, "Veza je inicijalizirana", "The link is initialised", Link) \
    X(kLinkInitFailed, "Inicijalizacija veze nije uspjela, čekam na novu konekciju", "Link initialisation failed, waiting for a new connection", Trouble) \
    X(kPeerBrokeLink, "ZuvUzir sustav je prekinuo vezu", "The keycard system ended the link", LinkLost) \
    X(kGotLsSentLs, "Primljen je LS i poslan je LS", "Received LS and sent LS", Link) \
    X(kGotLsSentLa, "Primljen je LS i poslan je LA", "Received LS and sent LA", Link) \
    X(kGotLeSentLe, "Primljen je LE i poslan je LE", "Received LE and sent LE", Link) \
    X(kGotLaSentLa, "Primljen je LA i poslan je LA", "Received LA and sent LA", Link) \
    X(kGotLd, "Primljen je LD", "Received LD", Link) \
    X(kGotLr, "Primljen je LR", "Received LR", Link) \
    X(kNotAllowedDuringInit, "Primljen je zahtjev/odgovor koji nije dozvoljen kod inicijaliziranja veze", "Received a request/answer that is not allowed during link initialisation", Trouble) \
    X(kUnknownRecord, "Primljen je nepoznati zahtjev/odgovor", "Received an unknown request/answer", Trouble) \
    X(kSentLe, "Poslan je LE", "Sent LE", Link) \
    X(kBrokenRecord, "Primljen je prekinuti zapis", "Received a broken record (an STX before its ETX); it is dropped", Trouble) \
    X(kLinkRestart, "Ponovno pokretanje veze, odgovor na raniji zahtjev još može stići", "Restarting the link: an answer to an earlier request may still arrive", Trouble) \
    X(kReconnectAfterFailedInit, "Veza se zatvara i ponovno otvara za novu inicijalizaciju veze", "The connection is closed and opened again for a new link initialisation", Trouble) \
    X(kLeNotSent, "LE nije poslan, veza nije uspostavljena", "LE not sent: there was no connection", Trouble) \
    /* Request dispatch. */ \
    X(kDebug, "Debug", "Debug", Routine) \
    X(kNoDatabase, "Nije dostupna nijedna baza podataka", "No database is available", Trouble) \
    /* The give-up's log line ends in a blank, its text for the host does not: */ \
    /* both are as logs and hosts have always had them, and the blank keeps */ \
    /* the two apart in the table. */ \
    X(kGiveUpLog, "Odgovor na zahtjev nije primljen,zahtjev se briše ", "No answer to the request was received, the request is deleted", Failure) \
    X(kGiveUpHost, "Odgovor na zahtjev nije primljen,zahtjev se briše", "No answer to the request was received, the request is deleted", Failure) \
    X(kRequestCodeFormat, "Šifra zahtjeva: %s", "Request type: %s", Routine) \
    X(kNotSupported, "Zahtjev nije podržan", "The request is not supported", Failure) \
    X(kForbiddenCharacterFormat, "Nedozvoljeni znak u polju zahtjeva: %s", "Forbidden character in the request field: %s", Trouble) \
    X(kOptionListTooLong, "Popis opcija zahtjeva ima više od 1000 elemenata, ostatak se zanemaruje", "The request's option list has more than 1000 entries; the rest is ignored", Trouble) \
    X(kSending, "Šalje se zahtjev", "Sending the request", Request) \
    X(kResending, "Ponovno slanje zahtjeva", "Sending the request again", Trouble) \
    X(kAnswerOkFormat, "Primljen je KA - OK (%s)", "Received KA - OK (%s)", Answer) \
    X(kAnswerError, "Primljen je KA - ERR", "Received KA - ERR", Failure) \
    X(kAnswerErrorFormat, "Za zahtjev je primljen odgovor: %s", "The request was answered: %s", Failure) \
    X(kAnswerUnknownRequest, "Primljen je KA za nepoznati zahtjev", "Received KA for an unknown request", Trouble) \
    X(kSendNotCounted, "Veza je prekinuta prije odgovora, slanje se ne broji", "The link broke before the answer; the send is not counted", Trouble) \
    X(kCardMayBeMade, "Kartica je možda izrađena, provjerite na računalu sustava kartica prije ponovnog izdavanja", "The card may have been made; check at the keycard PC before issuing it again", CardToCheck) \
    /* Stop with a request pending. */ \
    X(kWaitingAtStop, "Čekam odgovor na poslani zahtjev prije zaustavljanja", "Waiting for the answer to the sent request before stopping", Trouble) \
    X(kSentNoAnswerBeforeStop, "Zahtjev je poslan, odgovor nije primljen prije zaustavljanja", "Sent, no answer before the stop", Trouble) \
    X(kNotSentBeforeStop, "Zahtjev nije poslan prije zaustavljanja", "Not sent before the stop", Trouble) \
    /* Cards the front desk must check, and the lines that say why. */ \
    X(kSecondCardMayExistFormat, "Moguća je druga kartica: odgovor je stigao nakon %d slanja zahtjeva, provjerite na računalu sustava kartica", "A second card may have been made: the answer came after %d sends of the request; check at the keycard PC", CardToCheck) \
    X(kCancelMayBeRepeatedFormat, "Poništenje je možda izvršeno više puta: odgovor je stigao nakon %d slanja zahtjeva, provjerite na računalu sustava kartica koji su ključevi poništeni", "The cancellation may have been carried out more than once: the answer came after %d sends of the request; check at the keycard PC which keys are cancelled", CardToCheck) \
    X(kKeysMayBeCancelled, "Ključevi su možda poništeni, a možda i nisu, provjerite na računalu sustava kartica prije ponovnog poništavanja", "The keys may or may not have been cancelled; check at the keycard PC before cancelling again", CardToCheck) \
    X(kBrokenRecordsSinceFirstFormat, "Primljeni prekinuti zapisi od prvog: %lld", "Broken records received since the first one logged: %lld", Trouble) \
    /* The program, the parameters and the log itself. */ \
    /* The value: the executable's file name, " pid " and the process id. */ \
    X(kProgramProcessFormat, "Program i proces: %s", "Program and process: %s", Routine) \
    X(kTimeoutStopLimitedFormat, "TIMEOUT STOP je ograničen na %d s", "TIMEOUT STOP is limited to %d s (the detail has the value in kc_service.ini)", Trouble) \
    /* The detail: the times of the first and the last entry not written. */ \
    X(kEntriesNotWrittenFormat, "Zapisi koji nisu upisani u dnevnik: %lld", "Log entries that could not be written: %lld (the detail has from when to when)", Trouble) \
    X(kTcpLogPlacedFormat, "Dnevnik TCP modula se piše u: %s", "The TCP module's log is written to: %s", Trouble) \

#define KC_TEXT_CONSTANT(name, literal, english, kind) inline constexpr Cp1250<sizeof(literal)> name{literal};
KC_MESSAGE_TEXTS(KC_TEXT_CONSTANT)
#undef KC_TEXT_CONSTANT

// Each text's name as a value, for readers that act on what a line says.
#define KC_TEXT_ID(name, literal, english, kind) name,
enum class MessageId { KC_MESSAGE_TEXTS(KC_TEXT_ID) };
#undef KC_TEXT_ID

// One row a text, in list order: the bytes as the log holds them, the
// English gloss and the kind. A text with a printf conversion ("%s", "%lld")
// matches a logged text by its part before the first '%' (log/text_match.h).
struct MessageText {
    const char* name;
    const char* cp1250;
    const char* english;
    TextKind kind;
    MessageId id;
};
#define KC_TEXT_ROW(name, literal, english, kind) \
    MessageText{#name, name.c_str(), english, TextKind::kind, MessageId::name},
inline constexpr MessageText kMessageTexts[] = {KC_MESSAGE_TEXTS(KC_TEXT_ROW)};
#undef KC_TEXT_ROW

// Printed to standard output when the log files fail (plain ASCII).
inline constexpr const char kCantOpenFormat[] = "Can't open %s,error %d";
inline constexpr const char kBadFileDescriptorFormat[] = "%d Bad file descriptor \n";
inline constexpr const char kInvalidParameterFormat[] = "%d Invalid parameter: buffer was NULL\n";
inline constexpr const char kNoSpaceFormat[] = "%d No space left on device \n";
inline constexpr const char kUnexpectedErrorFormat[] = "%d Unexpected error\n";

}  // namespace kc::text
