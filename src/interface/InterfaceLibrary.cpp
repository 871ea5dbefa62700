// The interface library: its exports arrive with the interface application.
