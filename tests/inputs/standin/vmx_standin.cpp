// A stand-in for the OMT library's companion, built for tests only: something the OMT stand-in
// built to need it can call.

extern "C" __attribute__((visibility("default"))) int vmx_standin_version()
{
    return 1;
}
