// Makes this build of the client report build number 2, as a newer release would.
extern "C" const char *vemora_bundle_version_override() { return "2"; }
