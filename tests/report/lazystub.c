/* A library that stands in, under the name of a real one, for one that lacks the functions asked for. */
int lazy_stub_nothing_else(void);
int lazy_stub_nothing_else(void)
{
    return 0;
}
