// Texts of the link: the records the simulator sends, the record type of a
// received record, and a readable rendering of raw bytes for the trace.
#pragma once

#include <string>

namespace kc::sim {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// body framed by STX and ETX.
std::string framed(const std::string& body);

// "LS|DA240305|TI140709|" (or LA, LE, LD, LR) with the current local time.
std::string linkRecordBody(const char* type);
// "KA|ASOK|$2<value>|" and "KA|ASER|CT<text>|".
std::string okAnswerBody(const std::string& value);
std::string errorAnswerBody(const std::string& text);

// The record type of a framed record's body (the text before the first
// "|"), in capitals; empty when the body has no "|" at all.
std::string recordType(const std::string& body);
// Whether a record type asks for an answer: KRN, KRD, KRO (any KR...) or KD.
bool isRequestType(const std::string& type);

// Printable bytes stay; STX and ETX show as <STX> and <ETX>, every other
// byte below 0x20 or from 0x7F up as <0xNN>.
std::string readable(const std::string& bytes);

// Bytes that may not appear inside a field value (the frame and the field
// end) removed, so that configured texts cannot break a record.
std::string fieldSafe(const std::string& text);

}  // namespace kc::sim
