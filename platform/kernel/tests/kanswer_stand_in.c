/* The stand-in for kanswer's answer. */
int kanswer_answer(int question)
{
	return question * 7;
}
