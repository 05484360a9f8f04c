// The deliverable is the library's objects linked whole; this unit only gives the module a source.
