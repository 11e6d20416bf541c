// Home of the Linux adapters; each adapter has a source pair of its own.
