// The worker library: its exports arrive with the worker entry.
