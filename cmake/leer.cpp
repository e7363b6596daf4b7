// Stands in for a subsystem that has no source files yet.
