// A library named like the NDI runtime that lacks its loader export, built for tests only.

extern "C" __attribute__((visibility("default"))) int NDIlib_unrelated_export()
{
    return 0;
}
