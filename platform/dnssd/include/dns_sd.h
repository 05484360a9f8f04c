// The DNS-SD client calls that device discovery makes, and the registration calls a device makes, with the
// documented Bonjour semantics they rely on: a reference carries a descriptor that becomes readable when a
// reply is waiting, DNSServiceProcessResult delivers it to the reply callback on the calling thread, and
// DNSServiceRefDeallocate ends the operation (and withdraws a registration).
//
// Records live in a directory that every process on the machine can read, with no daemon: each service
// is a file that its registering process writes, updates and removes, and a resolve watches it. The
// directory is $ZARN_DNSSD_DIR, so that tests keep their records apart, else $XDG_RUNTIME_DIR/zarn-dnssd,
// else /tmp/zarn-dnssd-UID. A record whose process has ended is not answered. Only names registered this
// way resolve: there is no multicast DNS on the network.
#pragma once

#include <cstdint>

#define DNSSD_API

// A Winsock SOCKET (winsock2.h), so that the Winsock select accepts it.
typedef uintptr_t dnssd_sock_t;

typedef struct DNSServiceOperation* DNSServiceRef;
typedef struct DNSRecordOperation* DNSRecordRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;

enum {
  kDNSServiceErr_NoError = 0,
  kDNSServiceErr_Unknown = -65537,
  kDNSServiceErr_NoSuchName = -65538,
  kDNSServiceErr_NoMemory = -65539,
  kDNSServiceErr_BadParam = -65540,
  kDNSServiceErr_BadReference = -65541,
  kDNSServiceErr_BadState = -65542,
  kDNSServiceErr_BadFlags = -65543,
  kDNSServiceErr_Unsupported = -65544,
  kDNSServiceErr_NotInitialized = -65545,
  kDNSServiceErr_AlreadyRegistered = -65547,
  kDNSServiceErr_NameConflict = -65548,
  kDNSServiceErr_Invalid = -65549,
  kDNSServiceErr_Incompatible = -65551,
  kDNSServiceErr_BadInterfaceIndex = -65552,
  kDNSServiceErr_Refused = -65553,
  kDNSServiceErr_NoSuchRecord = -65554,
  kDNSServiceErr_NoAuth = -65555,
  kDNSServiceErr_NoSuchKey = -65556,
  kDNSServiceErr_ServiceNotRunning = -65563,
};

enum {
  kDNSServiceFlagsMoreComing = 0x1,
  kDNSServiceFlagsAdd = 0x2,
  kDNSServiceFlagsNoAutoRename = 0x8,
};

#define kDNSServiceInterfaceIndexAny 0
#define kDNSServiceInterfaceIndexLocalOnly ((uint32_t)-1)
#define kDNSServiceMaxServiceName 64
#define kDNSServiceMaxDomainName 1009

// port is in network byte order; the TXT record is the raw sequence of length-prefixed strings.
typedef void(DNSSD_API* DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                DNSServiceErrorType errorCode, const char* fullname,
                                                const char* hosttarget, uint16_t port, uint16_t txtLen,
                                                const unsigned char* txtRecord, void* context);

typedef void(DNSSD_API* DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                                 DNSServiceErrorType errorCode, const char* name,
                                                 const char* regtype, const char* domain, void* context);

// Starts resolving the instance name of the service type in the domain. A reply is ready on the
// reference's descriptor when the instance is registered, and again each time its record changes.
DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                const char* name, const char* regtype, const char* domain,
                                                DNSServiceResolveReply callBack, void* context);

// Registers an instance; the record can be resolved once the call has returned. A null or empty name
// takes the computer's name, a null or empty domain "local", a null host the computer's host name. An
// instance name that a live registration holds already gives kDNSServiceErr_NameConflict.
DNSServiceErrorType DNSSD_API DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                 const char* name, const char* regtype, const char* domain,
                                                 const char* host, uint16_t port, uint16_t txtLen,
                                                 const void* txtRecord, DNSServiceRegisterReply callBack,
                                                 void* context);

// Replaces the TXT record of a registration (RecordRef null: the primary TXT record).
DNSServiceErrorType DNSSD_API DNSServiceUpdateRecord(DNSServiceRef sdRef, DNSRecordRef RecordRef,
                                                     DNSServiceFlags flags, uint16_t rdlen, const void* rdata,
                                                     uint32_t ttl);

// The descriptor to wait on with select; (dnssd_sock_t)-1 for a bad reference.
dnssd_sock_t DNSSD_API DNSServiceRefSockFD(DNSServiceRef sdRef);

// Waits for a reply if none is ready, then delivers it to the callback; a wake-up that carried no new
// reply delivers nothing.
DNSServiceErrorType DNSSD_API DNSServiceProcessResult(DNSServiceRef sdRef);

void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef sdRef);

// TXT records: building one for a registration, reading a value from one.
// The caller keeps it (on the stack, as a rule); its fields are the functions' own.
typedef struct {
  unsigned char* buffer;
  uint16_t capacity;
  uint16_t length;
  uint8_t grows;   // the buffer is the record's own and is reallocated as it fills
} TXTRecordRef;

// With a null buffer the record grows as needed; otherwise it is built in the caller's buffer.
void DNSSD_API TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer);
void DNSSD_API TXTRecordDeallocate(TXTRecordRef* txtRecord);
// Adds or replaces key; a null value writes the key alone, a value of size 0 "key=".
DNSServiceErrorType DNSSD_API TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                                const void* value);
uint16_t DNSSD_API TXTRecordGetLength(const TXTRecordRef* txtRecord);
const void* DNSSD_API TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord);

// The value of key (compared without regard to case) and its length; null when the key is missing or has
// no "=". A malformed record is read only as far as its lengths stay inside txtLen.
const void* DNSSD_API TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key,
                                           uint8_t* valueLen);
