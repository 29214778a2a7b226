// The softmax over the NUMCHANS channels of every pixel: exp(v_c − m) / Σ_k exp(v_k − m) with m the largest
// channel value, so that large or very negative values stay finite.
uniform SAMPLER u_image;

void main()
{
	vec4 values = texture(u_image, COORD(qv_outputCoord()));
	float largest = values[0];
	for (int c = 1; c < NUMCHANS; ++c)
		largest = max(largest, values[c]);
	vec4 e = vec4(0.0);
	float sum = 0.0;
	for (int c = 0; c < NUMCHANS; ++c)
	{
		e[c] = exp(values[c] - largest);
		sum += e[c];
	}
	qv_fragColor = e / sum;
}
