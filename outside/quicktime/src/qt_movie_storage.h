// Movies to and from files: the resource stored at the end of a file (the data handler's way), updated in a
// file it was read from, read from a file, and flattened into a new file.
#pragma once

#include "qt_movie_model.h"

#include <cstdint>
#include <memory>
#include <string>

// See DataHAddMovie. fd is open for reading and writing on path. With offsetFits31 the resource must start
// below 2^31.
OSErr StoreMovieAtEnd(MovieRecord& movie, int fd, const std::string& path, bool offsetFits31, uint64_t* offset);
// See UpdateMovieResource.
OSErr UpdateMovieInFile(MovieRecord& movie, int fd, const std::string& path);
// Reads the first 'moov' of the file.
OSErr ReadMovieFromFile(int fd, const std::string& path, std::unique_ptr<MovieRecord>* movie);
// See FlattenMovieData; targetPath is normal (absolute).
OSErr FlattenMovie(const MovieRecord& movie, const std::string& targetPath, bool resourceFirst, bool replaceExisting,
                   std::unique_ptr<MovieRecord>* flattened);
