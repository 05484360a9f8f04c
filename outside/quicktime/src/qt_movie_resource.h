// The movie resource ('moov'): made from a movie record as an atom tree, and read back into one.
#pragma once

#include "qt_movie_model.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The whole 'moov' atom of a movie stored in the file at path: media data there become self references.
// couldNotResolveDataRef when a sample lies in another file, paramErr when one is still in memory (store it
// first), invalidMedia for a track without media, invalidSampleDescription for descriptions that do not
// serialize.
OSErr BuildMovieResource(const MovieRecord& movie, const std::string& path, std::vector<uint8_t>* bytes);

// Reads the payload of a 'moov' atom read from the file at path. Every count and size is checked against
// the bytes present and against the other tables; badPublicMovieAtom when anything does not fit.
OSErr ParseMovieResource(std::span<const uint8_t> payload, const std::string& path, std::unique_ptr<MovieRecord>* movie);
