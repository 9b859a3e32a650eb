// A program that only carries the version note, for the version reader's test.
int main()
{
    return 0;
}
