// Where this machine's DNS-SD records live (dns_sd.h): the folder a resolve looks in, named in messages that
// say where a name was looked for.
#pragma once

#include <string>

std::string DNSServiceRecordDirectory();
