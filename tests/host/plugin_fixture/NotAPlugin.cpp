// A shared library without the plug-in descriptor; the loader must not take it for a plug-in.
extern "C" __attribute__((visibility("default"))) int qvNotAPlugin()
{
	return 42;
}
