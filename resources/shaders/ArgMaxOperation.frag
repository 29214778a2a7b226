// The label of every pixel: among the u_numSelChans channels listed in u_channelSelection, the position k of the
// one with the largest value (the first of equal values; a NaN never wins), written as u_channelMap[k]. A value
// must exceed u_backgroundThreshold, the threshold converted to the image's pixel type or, without one, the
// lowest value of that type. With BACKGROUNDACTIVE a pixel where none does is background (0); otherwise it
// takes the first label.
uniform SAMPLER u_image;
uniform vec4 u_channelSelection;
uniform vec4 u_channelMap;
uniform int u_numSelChans;
uniform float u_backgroundThreshold;

void main()
{
	vec4 values = texture(u_image, COORD(qv_outputCoord()));
	float best = u_backgroundThreshold;
#ifdef BACKGROUNDACTIVE
	float label = 0.0;
#else
	float label = u_channelMap[0];
#endif
	for (int k = 0; k < u_numSelChans && k < 4; ++k)
	{
		float value = values[int(u_channelSelection[k])];
		if (value > best)
		{
			best = value;
			label = u_channelMap[k];
		}
	}
	qv_fragColor = vec4(label, 0.0, 0.0, 0.0);
}
